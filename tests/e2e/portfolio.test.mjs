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
import { until } from './app.mjs';
import { startSimulator } from './device.mjs';
import {
  assertAllTranslated, click, element, engine, importPhrase, saveWallet, screen, setPassword, start, text, waitFor, waitText,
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

// The hero is drawn anew on every engine event: press its buttons in the page, in one step.
async function press(session, css) {
  await element(session, css);
  await session.execute('document.querySelector(arguments[0]).click();', css);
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
    assert.equal(await text(session, '.hero-total'), '$3,358.00');
    // Largest value first; the zero balances (BSC USDT, Ethereum USDC) are hidden behind a note.
    const order = await session.execute(`return [...document.querySelectorAll('.asset-row[data-symbol]')].map((r) => r.dataset.chain + ':' + r.dataset.symbol);`);
    assert.deepEqual(order, ['eth:ETH', 'btc:BTC', 'bsc:BNB', 'eth:USDT', 'tron:TRX', 'tron:USDT', 'bsc:USDC']);
    assert.equal(await text(session, '.hidden-note'), 'Сховано активів з нульовим балансом: 2');
    await press(session, 'input[name=show-zero]');
    await waitFor(session, () => document.querySelectorAll('.asset-row[data-symbol]').length === 9);
    // The wallet's addresses, the Bitcoin one being the next unused.
    assert.deepEqual(await session.execute(`return Object.fromEntries([...document.querySelectorAll('.address-card')].map((c) => [c.dataset.chain, c.dataset.address]));`),
      { btc: BTC_1, eth: ETH, bsc: ETH, tron: TRON });

    // The asset detail of ETH.
    await press(session, '.asset-row[data-chain=eth][data-symbol=ETH]');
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
      await press(session, '.hero [data-action=receive]');
      await click(session, `.modal .network-choice[data-chain=${chain}]`);
      await waitFor(session, () => { const img = document.querySelector('.modal img.qr'); return !!img && img.complete && img.naturalWidth > 0; });
      const shown = await text(session, '.modal .receive-address');
      assert.equal(expected.replace(/^bitcoin:/, ''), shown);
      // The screen shows the code once the window has painted this dialog: on a loaded machine
      // that can come well after the image has loaded, with the last dialog's code still shown.
      let codes = [];
      await until(async () => JSON.stringify(codes = await qrCodesOnScreen(session)) === JSON.stringify([expected]),
        () => `${chain}: the screen shows the QR codes ${JSON.stringify(codes)}, not ${expected}`, session);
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
    await press(session, '.hero [data-action=receive]');
    await click(session, '.modal .network-choice[data-chain=eth]');
    await element(session, '.modal img.qr');
    assert.equal(await session.execute('return !!document.querySelector(".modal [data-action=device-check]")'), false);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

// Someone the wallet paid, a look-alike of it (same first three and last four hex digits) and a
// token calling itself USDT from a contract the wallet does not know.
const PAID = '0x7a3f11111111111111111111111111111111c0de';
const LOOKALIKE = '0x7A3fabcdefabcdefabcdefabcdefabcdefabc0de';
const FRIEND = '0x2222222222222222222222222222222222222222';
const FAKE_USDT = '0x00000000000000000000000000000000000dead1';

test('the history hides a look-alike and a fake USDT behind their count and shows them with their warnings', async () => {
  await plantBalances();
  const now = Math.floor(Date.now() / 1000);
  await devnet.control('evm/history', { chainId: 1, entries: [
    { kind: 'native', from: ETH, to: PAID, value: '100000000000000000', timeStamp: now - 4000 },
    { kind: 'native', from: FRIEND, to: ETH, value: '200000000000000000', timeStamp: now - 3000 },
    { kind: 'native', from: LOOKALIKE, to: ETH, value: '1000', timeStamp: now - 2000 },
    { kind: 'token', from: FRIEND, to: ETH, value: '5000000', timeStamp: now - 1000,
      token: { address: FAKE_USDT, symbol: 'USDT', decimals: 6, name: 'Tether USD' } },
  ] });
  const app = await openWallet();
  const { session } = app;
  try {
    await portfolioLoaded(session);
    await click(session, '.page-button[data-page=history]');
    // The list is drawn anew as each chain's history arrives: press in the page, in one step.
    await press(session, '.segment[data-filter=eth]');
    await waitFor(session, () => document.querySelector('.history-list')?.dataset.loading === 'false' && !!document.querySelector('.suspicious-note'));
    assert.equal(await session.execute('return document.querySelector(".suspicious-note").dataset.count'), '2');
    assert.match(await text(session, '.suspicious-note b'), /^⚠ Підозрілих записів: 2\.$/);
    const rows = () => session.execute(`return [...document.querySelectorAll('.history-row[data-txid]')].map((r) => ({
      title: r.querySelector('.record-main b').textContent,
      amount: r.querySelector('.record-amount b').textContent,
      usd: r.querySelector('.record-usd')?.textContent ?? null,
      warning: r.querySelector('.record-warning')?.textContent ?? null,
    }));`);
    assert.deepEqual(await rows(), [
      { title: 'Отримано ETH', amount: '+0.2 ETH', usd: '$640.00', warning: null },
      { title: 'Надіслано ETH', amount: '−0.1 ETH', usd: '$320.00', warning: null },
    ]);
    await press(session, '[data-action=toggle-suspicious]');
    await waitFor(session, () => document.querySelectorAll('.history-row[data-txid]').length === 4);
    const all = await rows();
    assert.deepEqual(all.map((r) => r.title), ['Отримано USDT', 'Отримано ETH', 'Отримано ETH', 'Надіслано ETH']);
    assert.equal(all[0].usd, null);
    assert.equal(all[0].warning, '⚠ Підробний токен USDT: контракт не збігається зі справжнім');
    assert.equal(all[1].usd, null);
    // The indexer gives the address checksummed; the warning quotes it as given.
    assert.equal(all[1].warning.toLowerCase(), `⚠ Адреса-двійник: схожа на ${PAID} (ви надсилали), але інша`.toLowerCase());
    assert.equal(await text(session, '[data-action=toggle-suspicious]'), 'Сховати їх');
    // A record opens in the explorer.
    const href = await session.execute('return document.querySelector(".history-row[data-txid]").getAttribute("href")');
    assert.match(href, /\/tx\/0x[0-9a-f]{64}$/);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('a price alert below the current price fires at the next price tick', async () => {
  await plantBalances();
  const app = await openWallet();
  const { session } = app;
  try {
    await portfolioLoaded(session);
    await waitFor(session, () => !!document.querySelector('.asset-row[data-symbol=ETH] .asset-value b'));
    await press(session, '.asset-row[data-chain=eth][data-symbol=ETH]');
    await click(session, '.modal [data-action=alerts]');
    await waitText(session, '.modal h2', 'Сповіщення: ETH');
    await element(session, '.modal input[name=price]');
    // An empty or non-positive price is refused.
    await click(session, '.modal .alert-form button[type=submit]');
    await waitText(session, '.modal .error-line', 'Вкажіть ціну');
    await session.execute(`const s = document.querySelector('.modal select[name=op]'); s.value = 'above'; s.dispatchEvent(new Event('change'));`);
    await session.execute(`document.querySelector('.modal input[name=price]').value = '3000'`);
    await click(session, '.modal .alert-form button[type=submit]');
    await waitFor(session, () => document.querySelectorAll('.modal .alert-item').length === 1);
    assert.match(await text(session, '.modal .alert-item span'), /^Вище \$3,000\.00$/);
    const notifications = async () => (await session.invoke('automation', 'notifications')).value;
    assert.deepEqual((await notifications()).at(-1), { title: 'Сповіщення увімкнено', body: 'ETH: вище $3,000.00' });
    // The engine checks the alerts at its next price refresh, at most a minute away.
    let fired;
    for (let i = 0; i < 180 && !fired; i++) {
      fired = (await notifications()).find((n) => n.title === 'ETH вище $3,000.00');
      if (!fired) await sleep(500);
    }
    assert.deepEqual(fired, { title: 'ETH вище $3,000.00', body: 'Зараз $3,200.00' });
    // It fires once: the dialog, drawn again, lists no alert.
    await press(session, '.modal-close');
    await waitFor(session, () => !!document.querySelector('.modal [data-action=alerts]'));
    await press(session, '.modal [data-action=alerts]');
    await element(session, '.modal input[name=price]');
    assert.equal(await session.execute('return document.querySelectorAll(".modal .alert-item").length'), 0);
  } finally {
    await app.close();
  }
});

test('hostile price answers end as a price error; the balances still show', async () => {
  await plantBalances();
  const hostile = [
    { kind: 'wrongtypes' },
    { kind: 'body', body: { bitcoin: { usd: -5 }, ethereum: { usd: 'NaN' } } },
    { kind: 'body', body: { bitcoin: { usd: '65000', usd_24h_change: 'x' } } },
    { kind: 'oversized', bytes: 30000000 },
    { kind: 'deep' },
  ];
  await devnet.control('faults', { faults: hostile.slice(0, 1).flatMap((f) => [{ match: '/coingecko/*', ...f }, { match: '/binance/*', ...f }]) });
  const app = await openWallet();
  const { session } = app;
  try {
    for (const fault of hostile) {
      // In one step: a price load of the page's own between two steps would find the real prices.
      await devnet.control('faults', { replace: true, faults: [{ match: '/coingecko/*', ...fault }, { match: '/binance/*', ...fault }] });
      const refreshed = await engine(session, 'refreshPrices', { force: true });
      assert.ok(refreshed.error, `${fault.kind}: ${JSON.stringify(refreshed).slice(0, 200)}`);
      await waitFor(session, () => document.querySelector('.portfolio-body')?.dataset.loading === 'false' &&
        /^курс недоступний: /.test(document.querySelector('.hero-sub')?.textContent ?? '') &&
        !!document.querySelector('.asset-row[data-chain=eth][data-symbol=ETH]'));
      assert.equal(await rowText(session, 'eth', 'ETH', 'amount'), '0.5', fault.kind);
      assert.equal(await rowText(session, 'eth', 'ETH', 'value'), '—', fault.kind);
      assert.equal(await rowText(session, 'btc', 'BTC', 'amount'), '0.015', fault.kind);
    }
    await devnet.control('faults', undefined, 'DELETE');
  } finally {
    await app.close();
  }
});

test('a device wallet checks its receive address on the device', async () => {
  await plantBalances();
  const device = await startSimulator(['--confirm-ms', '300']);
  const app = await start(['--devnet', devnet.url, '--device', device.path]);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=cold]');
    await click(session, '.modal .actions button.primary');
    await element(session, '.modal input[name=name]');
    await click(session, '.modal button[type=submit]');
    await screen(session, 'shell');
    await portfolioLoaded(session);
    for (const chain of ['btc', 'eth', 'tron']) {
      await press(session, '.hero [data-action=receive]');
      await press(session, `.modal .network-choice[data-chain=${chain}]`);
      await press(session, '.modal [data-action=device-check]');
      await waitText(session, '#toast', 'Адреса збігається з пристроєм');
      await session.execute('document.getElementById("toast").textContent = ""');
      await press(session, '.modal-close');
    }
    await assertAllTranslated(session);
  } finally {
    await app.close();
    await device.stop();
  }
});
