// The portfolio, receive and history screens in the real window against the devnet, with the
// published BIP39 test phrase so anyone can check the addresses.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDevnet } from '../devnet/client.mjs';
import {
  assertAllTranslated, click, element, importPhrase, saveWallet, screen, setPassword, start, text, waitFor, waitText,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
// BIP84 and the published first addresses of the phrase.
const BTC_0 = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';
const BTC_1 = 'bc1qnjg0jd8228aq7egyzacy8cys3knf9xvrerkf9g';
const ETH = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const TRON = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';

let devnet;
before(async () => {
  devnet = await startDevnet();
});
after(async () => {
  await devnet?.stop();
});

// 0.015 BTC, 0.5 ETH and 25 USDT on Ethereum, 1.2 BNB and 3 USDC on BNB Chain, 100 TRX and
// 10 USDT on TRON.
async function plantBalances() {
  await devnet.control('reset', {});
  await devnet.control('btc/fund', { network: 'mainnet', address: BTC_0, utxos: [{ value: 1500000, confirmed: true }] });
  await devnet.control('btc/mine', { network: 'mainnet' });
  await devnet.control('evm/fund', { chainId: 1, address: ETH, native: '500000000000000000', tokens: { USDT: '25000000' } });
  await devnet.control('evm/fund', { chainId: 56, address: ETH, native: '1200000000000000000', tokens: { USDC: '3000000000000000000' } });
  await devnet.control('tron/account', { network: 'mainnet', address: TRON, balance: 100000000, trc20: { USDT: '10000000' } });
}

/// The app on the devnet with the test phrase imported, its portfolio drawn.
async function openWallet() {
  const app = await start(['--devnet', devnet.url]);
  const { session } = app;
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Test phrase');
  await screen(session, 'shell');
  return app;
}

/// Waits until every chain has loaded (the portfolio's loading mark is gone).
async function portfolioLoaded(session) {
  await waitFor(session, () => document.querySelector('.portfolio-body')?.dataset.loading === 'false');
}

const rowText = (session, chain, symbol, cell) => text(session, `.asset-row[data-chain=${chain}][data-symbol=${symbol}] .asset-${cell}`);

test('the test phrase with planted balances shows its amounts, dollar values and total', async () => {
  await plantBalances();
  const app = await openWallet();
  const { session } = app;
  try {
    await portfolioLoaded(session);
    await waitFor(session, () => !!document.querySelector('.asset-row[data-symbol=BTC] .asset-value b'));
    const cases = [
      // chain, symbol, amount, value at the devnet's prices
      ['btc', 'BTC', '0.015', '$975.00'],
      ['eth', 'ETH', '0.5', '$1,600.00'],
      ['eth', 'USDT', '25', '$25.00'],
      ['bsc', 'BNB', '1.2', '$720.00'],
      ['bsc', 'USDC', '3', '$3.00'],
      ['tron', 'TRX', '100', '$25.00'],
      ['tron', 'USDT', '10', '$10.00'],
    ];
    for (const [chain, symbol, amount, value] of cases) {
      assert.equal(await rowText(session, chain, symbol, 'amount'), amount, `${chain} ${symbol}`);
      assert.equal(await rowText(session, chain, symbol, 'value'), value, `${chain} ${symbol}`);
    }
    // 975 + 1600 + 25 + 720 + 2.9997 + 25 + 10
    assert.equal(await text(session, '.hero-total'), '$3,357.00');
    // Largest value first; the zero balances (BSC USDT, Ethereum USDC) are hidden behind a note.
    const order = await session.execute(`return [...document.querySelectorAll('.asset-row[data-symbol]')].map((r) => r.dataset.chain + ':' + r.dataset.symbol);`);
    assert.deepEqual(order, ['eth:ETH', 'btc:BTC', 'bsc:BNB', 'eth:USDT', 'tron:TRX', 'tron:USDT', 'bsc:USDC']);
    assert.equal(await text(session, '.hidden-note'), 'Сховано активів з нульовим балансом: 2');
    await click(session, 'input[name=show-zero]');
    await waitFor(session, () => document.querySelectorAll('.asset-row[data-symbol]').length === 9);
    // The wallet's addresses, the Bitcoin one being the next unused.
    assert.deepEqual(await session.execute(`return Object.fromEntries([...document.querySelectorAll('.address-card')].map((c) => [c.dataset.chain, c.dataset.address]));`),
      { btc: BTC_1, eth: ETH, bsc: ETH, tron: TRON });

    // The asset detail of ETH.
    await click(session, '.asset-row[data-chain=eth][data-symbol=ETH]');
    await waitText(session, '.modal h2', 'ETH · Ethereum');
    assert.equal(await text(session, '.modal .detail-amount'), '0.5 ETH');
    assert.equal(await text(session, '.modal .detail-value'), '$1,600.00 · 1 ETH = $3,200.00');
    assert.equal(await text(session, '.modal code.address'), ETH);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

// The window as a PNG, read by zbarimg (Debian's zbar-tools): every QR code it finds.
async function qrCodesOnScreen(session) {
  const dir = mkdtempSync(join(tmpdir(), 'quarnel-qr-'));
  try {
    const file = join(dir, 'window.png');
    writeFileSync(file, await session.screenshot());
    let out = '';
    try {
      out = execFileSync('zbarimg', ['-q', '--raw', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch (e) {
      if (e.status !== 4) throw e;  // 4: nothing found
    }
    return out.split('\n').filter(Boolean);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the receive dialog shows a QR code that reads back as the address shown', async () => {
  await plantBalances();
  const app = await openWallet();
  const { session } = app;
  try {
    await portfolioLoaded(session);
    for (const [chain, expected] of [['btc', `bitcoin:${BTC_1}`], ['eth', ETH], ['tron', TRON]]) {
      await click(session, '.hero [data-action=receive]');
      await click(session, `.modal .network-choice[data-chain=${chain}]`);
      await waitFor(session, () => { const img = document.querySelector('.modal img.qr'); return !!img && img.complete && img.naturalWidth > 0; });
      const shown = await text(session, '.modal .receive-address');
      assert.equal(expected.replace(/^bitcoin:/, ''), shown);
      await sleep(300);  // the dialog's entrance ends
      assert.deepEqual(await qrCodesOnScreen(session), [expected], chain);
      // Opening the explorer goes to the system's handler.
      await click(session, '.modal [data-action=explorer]');
      await waitFor(session, (address) => window.quarnel.invoke('automation', 'openedUrls').then((urls) => urls.some((u) => u.endsWith('/address/' + address))), shown)
        .catch(async () => {
          const { value } = await session.invoke('automation', 'openedUrls');
          assert.ok(value.some((u) => u.endsWith(`/address/${shown}`)), JSON.stringify(value));
        });
      await click(session, '.modal-close');
    }
    // A hot wallet has no device check.
    await click(session, '.hero [data-action=receive]');
    await click(session, '.modal .network-choice[data-chain=eth]');
    await element(session, '.modal img.qr');
    assert.equal(await session.execute('return !!document.querySelector(".modal [data-action=device-check]")'), false);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});
