// Unlock → the portfolio drawn with every chain loaded and its dollar values, against the devnet
// answering every request 50 ms late; run through `tests/e2e/run bench`. The floor is what the
// slowest chain's requests cost by themselves: its rounds of requests that must wait for one
// another (read from the devnet's request log) times the added latency.

import { startDevnet } from '../devnet/client.mjs';
import { click, importPhrase, saveWallet, screen, setPassword, start } from './ui.mjs';

const runs = Number(process.env.QUARNEL_BENCH_RUNS ?? 5);
const LATENCY_MS = 50;
const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Which chain a logged request served.
function chainOf(entry) {
  if (entry.path.startsWith('/esplora/btc') || entry.path.startsWith('/mempool/btc')) return 'btc';
  if (entry.path.startsWith('/evm/1/') || entry.path === '/evm/1') return 'eth';
  if (entry.path.startsWith('/evm/56')) return 'bsc';
  if (entry.path.startsWith('/trongrid/mainnet')) return 'tron';
  return null;
}

// The longest run of requests each of which started only after the one before had ended: the
// answers that had to wait for one another (picked greedily by end time, which finds the
// longest such run).
function rounds(entries) {
  const sorted = [...entries].sort((a, b) => a.t + (a.ms ?? 0) - (b.t + (b.ms ?? 0)));
  let count = 0;
  let end = -Infinity;
  for (const e of sorted) {
    if (e.t >= end) {
      count += 1;
      end = e.t + (e.ms ?? 0);
    }
  }
  return count;
}

const devnet = await startDevnet();
const app = await start(['--devnet', devnet.url]);
const { session } = app;
try {
  await devnet.control('btc/fund', { network: 'mainnet', address: 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu', utxos: [{ value: 1500000, confirmed: true }] });
  await devnet.control('btc/mine', { network: 'mainnet' });
  await devnet.control('evm/fund', { chainId: 1, address: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94', native: '500000000000000000', tokens: { USDT: '25000000' } });
  await devnet.control('evm/fund', { chainId: 56, address: '0x9858EfFD232B4033E47d90003D41EC34EcaEda94', native: '1200000000000000000' });
  await devnet.control('tron/account', { network: 'mainnet', address: 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH', balance: 100000000, trc20: { USDT: '10000000' } });
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Bench');
  await screen(session, 'shell');
  await devnet.control('latency', { ms: LATENCY_MS });

  const drawn = [];
  const shells = [];
  const floors = [];
  const slowest = [];
  for (let run = 0; run < runs; run++) {
    await click(session, '.lock-button');
    await screen(session, 'lock');
    const { next: since } = await devnet.control('log?since=999999999');
    const ms = await session.executeAsync(`
      const done = arguments[0];
      document.querySelector('input[name=password]').value = ${JSON.stringify(PASSWORD)};
      const started = performance.now();
      let shell = 0;
      const ready = () => {
        if (!shell && document.querySelector('#app[data-screen=shell] .portfolio-body')) shell = performance.now() - started;
        const body = document.querySelector('#app[data-screen=shell] .portfolio-body');
        return body && body.dataset.loading === 'false' && document.querySelector('.asset-row[data-symbol=BTC] .asset-value b');
      };
      new MutationObserver((_, observer) => {
        if (ready()) {
          observer.disconnect();
          done([performance.now() - started, shell]);
        }
      }).observe(document.getElementById('app'), { childList: true, subtree: true, attributes: true });
      document.querySelector('form button[type=submit]').click();`);
    drawn.push(Math.round(ms[0]));
    shells.push(Math.round(ms[1]));
    const { entries } = await devnet.control(`log?since=${since}`);
    const byChain = {};
    for (const e of entries) {
      const chain = chainOf(e);
      if (chain) (byChain[chain] ??= []).push(e);
    }
    let worst = { chain: '', floor: 0, span: 0 };
    for (const [chain, list] of Object.entries(byChain)) {
      const floor = rounds(list) * LATENCY_MS;
      const span = Math.max(...list.map((e) => e.t + (e.ms ?? 0))) - Math.min(...list.map((e) => e.t));
      if (floor > worst.floor) worst = { chain, floor, span, requests: list.length, rounds: rounds(list) };
    }
    floors.push(worst.floor);
    slowest.push(worst);
  }
  const w = slowest[slowest.length - 1];
  console.log(`unlock → portfolio with values, ${LATENCY_MS} ms per answer: median ${median(drawn)} ms (runs: ${drawn.join(', ')})`);
  console.log(`of which unlock → shell drawn (password check, no network): median ${median(shells)} ms`);
  console.log(`floor: ${w.chain}, ${w.requests} requests in ${w.rounds} rounds × ${LATENCY_MS} ms = ${median(floors)} ms; its requests spanned ${w.span} ms`);
} finally {
  await app.close();
  await devnet.stop();
}
