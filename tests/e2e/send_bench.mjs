// From pressing the sign button to the transaction id on screen, for a hot-wallet ETH send and a
// TRC20 send, in the real window against the devnet at 0 and 50 ms of added latency; beside it
// the engine's floor: one password derivation (checkAppPassword) plus the one broadcast request.
//   tests/e2e/run bench

import { startDevnet } from '../devnet/client.mjs';
import { click, element, engine, importPhrase, saveWallet, screen, setPassword, start, type, waitFor } from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const TRON_FROM = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const EVM_TO = '0xab5801a7d398351b8be11c439e05c5b3259aec9b';
const TRON_TO = 'TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW';
const ROUNDS = 5;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const devnet = await startDevnet();
const app = await start(['--devnet', devnet.url]);
const { session } = app;
try {
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Bench');
  await screen(session, 'shell');
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '50000000000000000000' });
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_FROM, balance: 900000000, trc20: { USDT: '900000000' } });
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_TO, balance: 1000000 });

  // The review of a send, ready to sign.
  async function ready(chain, symbol, to) {
    await click(session, '.send-entry');
    await click(session, `.send-picker [data-chain=${chain}][data-symbol=${symbol}]`);
    await type(session, '.send-form input[name=to]', to);
    await type(session, '.send-form input[name=amount]', '0.001');
    await click(session, '.send-form button[type=submit]');
    await element(session, '.review');
    await type(session, '.review input[name=password]', PASSWORD);
  }
  // Milliseconds from the press to the transaction id shown, measured in the page.
  const signed = () => session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const start = performance.now();
    const observer = new MutationObserver(() => {
      if (document.querySelector('.sent-result .txid')) { observer.disconnect(); done(performance.now() - start); }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    document.querySelector('.review .sign-button').click();`);

  for (const latency of [0, 50]) {
    await devnet.control('latency', { ms: latency });
    const derive = [];
    for (let i = 0; i < ROUNDS; i++) {
      const t0 = performance.now();
      await engine(session, 'checkAppPassword', { password: PASSWORD });
      derive.push(performance.now() - t0);
    }
    const floor = median(derive) + latency;
    for (const [chain, symbol, to] of [['eth', 'ETH', EVM_TO], ['tron', 'USDT', TRON_TO]]) {
      const times = [];
      for (let i = 0; i < ROUNDS; i++) {
        await ready(chain, symbol, to);
        times.push(await signed());
        await click(session, '.sent-result .done-button');
        await waitFor(session, () => !document.querySelector('.modal'));
      }
      console.log(`latency ${String(latency).padStart(2)} ms  ${`${symbol} on ${chain}`.padEnd(12)} sign → txid ` +
        `median ${median(times).toFixed(0)} ms (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}); ` +
        `floor ${floor.toFixed(0)} ms (derivation ${median(derive).toFixed(0)} ms + one broadcast request)`);
    }
  }
} finally {
  await app.close();
  await devnet.stop();
}
