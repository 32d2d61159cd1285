// USDT checks from the window against the devnet: a TRON check and a BNB Smart Chain check
// created through the review, shared, and claimed on the claim page to another address with the
// balances moved on the chains; the same link again shows the check as claimed; a check taken
// back returns its USDT, and one whose address already holds the claim's energy asks the
// service backend for none; a cold wallet seals the key under the application password and signs
// every transfer on the device simulator.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync } from 'node:fs';

import { startDevnet } from '../devnet/client.mjs';
import { until } from './app.mjs';
import { startSimulator } from './device.mjs';
import {
  assertAllTranslated, click, element, engine, importPhrase, saveWallet, screen, setPassword, start, text, type,
  waitFor, waitText,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const TRON_FROM = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const TRON_TO = 'TFj86XAQYBPvwUknt9yxmbc4k3zwUC7iVW';
const EVM_TO = '0xab5801a7d398351b8be11c439e05c5b3259aec9b';
const BSC_FEE_TO = '0x000000000000000000000000000000000000fee5';

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;

before(async () => {
  if (!available) return;
  devnet = await startDevnet();
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_FROM, balance: 300000000, trc20: { USDT: '40000000' } });
  // The recipient already holds USDT: a claim to it needs the 65000 energy of a plain transfer.
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_TO, balance: 1000000, trc20: { USDT: '1000000' } });
  await devnet.control('evm/fund', { chainId: 56, address: EVM_FROM, native: '1000000000000000000', tokens: { USDT: '40000000000000000000' } });
});
after(async () => {
  await devnet?.stop();
});

const rpc = async (chainId, method, params) => {
  const answer = await devnet.control('evm/rpc', { chainId, method, params });
  return answer.result ?? answer;
};
async function bscUsdt(owner) {
  const token = '0x55d398326f99059fF775485246999027B3197955';
  const data = '0x70a08231' + owner.slice(2).toLowerCase().padStart(64, '0');
  return BigInt(await rpc(56, 'eth_call', [{ to: token, data }, 'latest']));
}
const bnbOf = async (address) => BigInt(await rpc(56, 'eth_getBalance', [address, 'latest']));
async function tronUsdt(address) {
  const state = await devnet.control('tron/state', { network: 'mainnet', address });
  const entry = (state.account?.trc20 ?? []).find((e) => 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t' in e);
  return BigInt(entry?.TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t ?? 0);
}

async function hotWallet() {
  const app = await start(['--devnet', devnet.url]);
  const { session } = app;
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Hot');
  await screen(session, 'shell');
  return app;
}

async function openChecksPage(session) {
  await click(session, '[data-page=checks]');
  await element(session, '.checks-page .check-list');
}

// Creates a check through the dialog and the review; gives the share view's link and the
// check's record.
async function createCheck(session, { chain, amount, note }) {
  await openChecksPage(session);
  await click(session, '[data-action=new-check]');
  await element(session, '.new-check select[name=chain]');
  await session.execute(`const s = document.querySelector('.new-check select[name=chain]'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, chain);
  await type(session, '.new-check input[name=amount]', amount);
  if (note) await type(session, '.new-check input[name=note]', note);
  await click(session, '.new-check button[type=submit]');
  await element(session, '.review');
  const info = await text(session, '.review [data-warning=info]');
  await type(session, '.review input[name=password]', PASSWORD);
  await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
  await click(session, '.review .sign-button');
  await element(session, '.check-share');
  const link = await text(session, '.check-share .check-link');
  const id = await session.execute('return document.querySelector(".check-share").dataset.check;');
  const record = (await engine(session, 'listChecks')).find((c) => c.id === id);
  return { link, record, info };
}

async function closeDialog(session) {
  await click(session, '.modal-close');
  await waitFor(session, () => !document.querySelector('.modal'));
}

// Waits for `script` to answer true on the page that a link or button opens; the page going away
// meanwhile answers nothing.
async function afterNavigation(session, script, what) {
  await until(() => session.execute(script).catch(() => false), what);
}

// From the checks page to the claim page, with `link` pasted; gives when the check is drawn.
async function openClaimPage(session, link) {
  await click(session, '[data-action=open-check]');
  await afterNavigation(session, 'return document.querySelector("main.check-page")?.dataset.claim === "paste";',
    'the claim page did not open');
  await type(session, 'main.check-page input[name=code]', link);
  await click(session, 'main.check-page button[type=submit]');
  await waitFor(session, () => !['paste', 'checking'].includes(document.querySelector('main.check-page')?.dataset.claim));
  return session.execute('return document.querySelector("main.check-page").dataset.claim;');
}

async function backToWallet(session) {
  await click(session, 'main.check-page .create-wallet');
  await afterNavigation(session, 'return document.getElementById("app")?.dataset.screen === "shell";',
    'the wallet did not come back');
}

test('a TRON check is created, shared, claimed to another address, and its link then shows it claimed', { skip: !available }, async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    const senderBefore = await tronUsdt(TRON_FROM);
    const { link, record, info } = await createCheck(session, { chain: 'tron', amount: '5', note: 'Олегу' });
    assert.match(info, /^Ціна чека: [\d.]+ TRX \(без неї мережа спалила б ≈[\d.]+ TRX\)/);
    assert.match(info, /Буде два підписи одним паролем/);
    assert.match(link, /^https:\/\/t\.me\/quarnel_bot\/wallet\?startapp=ct[A-Za-z0-9_-]{43}$/);
    assert.equal(await text(session, '.check-share h2'), 'Чек на 5.00 USDT готовий');
    assert.ok(await element(session, '.check-share img.qr'));
    assert.equal(record.funded, true);
    assert.equal(await tronUsdt(record.address), 5000000n);
    assert.equal(senderBefore - await tronUsdt(TRON_FROM), 5000000n);
    // The payment reached the backend, which registered the check at its address.
    const backend = await devnet.control('backend/state', {});
    assert.ok(backend.checks.some((c) => c.address === record.address));
    await assertAllTranslated(session);
    await closeDialog(session);
    await waitText(session, `[data-check="${record.id}"] .check-badge`, 'чекає');

    const recipientBefore = await tronUsdt(TRON_TO);
    assert.equal(await openClaimPage(session, link), 'open');
    assert.equal(await text(session, '.claim-amount'), '5.00 USDT');
    assert.equal(await session.execute('return document.querySelector("main.check-page input[name=to]").value;'), TRON_FROM,
      'the wallet of this computer is filled in');
    // The check's own address is refused.
    await type(session, 'main.check-page input[name=to]', record.address);
    await click(session, 'main.check-page button[type=submit]');
    await waitText(session, 'main.check-page .error-line', 'Невірна адреса отримувача');
    await type(session, 'main.check-page input[name=to]', TRON_TO);
    await click(session, 'main.check-page button[type=submit]');
    await waitFor(session, () => document.querySelector('main.check-page')?.dataset.claim === 'done');
    assert.equal(await text(session, 'main.check-page h1'), 'Гроші ваші!');
    const txid = await text(session, 'main.check-page .txid');
    const state = await devnet.control('tron/state', { network: 'mainnet' });
    const claimed = state.txs.find((t) => t.txID === txid);
    assert.equal(claimed?.ret?.[0]?.contractRet, 'SUCCESS', `${txid} among ${state.txs.slice(-3).map((t) => t.txID)}`);
    assert.equal(await tronUsdt(TRON_TO) - recipientBefore, 5000000n);
    assert.equal(await tronUsdt(record.address), 0n);
    // The energy came for a claim signed by the check's key.
    assert.ok((await devnet.control('backend/state', {})).claims.some((c) => c.address === record.address));
    await assertAllTranslated(session);

    // The same link a second time.
    await backToWallet(session);
    await openChecksPage(session);
    assert.equal(await openClaimPage(session, link), 'claimed');
    assert.equal(await text(session, 'main.check-page h1'), 'Чек уже забрали');
    await backToWallet(session);
    await openChecksPage(session);
    await waitText(session, `[data-check="${record.id}"] .check-badge`, 'забрано');
    // And the engine's own claim says so too.
    await assert.rejects(engine(session, 'claimCheck', { code: link.split('startapp=')[1], to: TRON_TO }), /Цей чек уже забрали/);
  } finally {
    await app.close();
  }
});

test('a BNB Smart Chain check pays gas and fee, then is claimed on the claim page with no BNB of the recipient', { skip: !available }, async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    const feeBefore = await bscUsdt(BSC_FEE_TO);
    const senderBefore = await bscUsdt(EVM_FROM);
    const { link, record, info } = await createCheck(session, { chain: 'bsc', amount: '7.5' });
    assert.match(info, /^Плата за чек: 0\.5 USDT\. Ще 0\.0001 BNB піде на адресу чека/);
    assert.equal(await bscUsdt(record.address), 7500000000000000000n);
    assert.equal(await bnbOf(record.address), 100000000000000n);
    assert.equal(await bscUsdt(BSC_FEE_TO) - feeBefore, 500000000000000000n);
    assert.equal(senderBefore - await bscUsdt(EVM_FROM), 8000000000000000000n);
    await closeDialog(session);

    const recipientBefore = await bscUsdt(EVM_TO);
    assert.equal(await bnbOf(EVM_TO), 0n, 'the recipient holds no BNB');
    assert.equal(await openClaimPage(session, link), 'open');
    assert.equal(await text(session, '.claim-amount'), '7.50 USDT');
    await type(session, 'main.check-page input[name=to]', EVM_TO);
    await click(session, 'main.check-page button[type=submit]');
    await waitFor(session, () => document.querySelector('main.check-page')?.dataset.claim === 'done');
    assert.equal(await bscUsdt(EVM_TO) - recipientBefore, 7500000000000000000n);
    assert.equal(await bscUsdt(record.address), 0n);
    await assertAllTranslated(session);

    await backToWallet(session);
    await openChecksPage(session);
    assert.equal(await openClaimPage(session, link), 'claimed');
  } finally {
    await app.close();
  }
});

test('a check taken back returns its USDT; with the energy already there no claim goes to the backend', { skip: !available }, async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    const { record } = await createCheck(session, { chain: 'tron', amount: '3' });
    await closeDialog(session);
    const walletBefore = await tronUsdt(TRON_FROM);
    await devnet.control('tron/account', { network: 'mainnet', address: record.address, resources: { EnergyLimit: 70000 } });
    const claimsBefore = (await devnet.control('backend/state', {})).claims.length;

    await waitText(session, `[data-check="${record.id}"] .check-badge`, 'чекає');
    await click(session, `[data-check="${record.id}"]`);
    await element(session, '.check-detail [data-action=revoke]');
    // Taking back needs the password; a wrong one moves nothing.
    await click(session, '.check-detail [data-action=revoke]');
    await waitText(session, '.check-detail .error-line', 'Введіть пароль');
    await type(session, '.check-detail input[name=password]', 'not the password');
    await click(session, '.check-detail [data-action=revoke]');
    await waitText(session, '.check-detail .error-line', 'Невірний пароль');
    assert.equal(await tronUsdt(record.address), 3000000n);

    await type(session, '.check-detail input[name=password]', PASSWORD);
    await click(session, '.check-detail [data-action=revoke]');
    await waitFor(session, () => !document.querySelector('.modal'));
    await waitText(session, '.toast', 'Чек відкликано: USDT повертаються на ваш гаманець');
    assert.equal(await tronUsdt(TRON_FROM) - walletBefore, 3000000n);
    assert.equal(await tronUsdt(record.address), 0n);
    assert.equal((await devnet.control('backend/state', {})).claims.length, claimsBefore, 'no energy was asked for');
    await waitText(session, `[data-check="${record.id}"] .check-badge`, 'забрано');
    // A claimed check's detail offers nothing more.
    await click(session, `[data-check="${record.id}"]`);
    await element(session, '.check-detail');
    assert.equal(await session.execute('return document.querySelectorAll(".check-detail button").length;'), 0);
  } finally {
    await app.close();
  }
});

test('a cold wallet asks for the application password in the form and signs the check on the device', { skip: !available }, async () => {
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
    const senderBefore = await bscUsdt(EVM_FROM);
    await openChecksPage(session);
    await click(session, '[data-action=new-check]');
    await element(session, '.new-check input[name=appPassword]');
    await session.execute(`const s = document.querySelector('.new-check select[name=chain]'); s.value = 'bsc'; s.dispatchEvent(new Event('change'));`);
    await type(session, '.new-check input[name=amount]', '2');
    await type(session, '.new-check input[name=appPassword]', 'not the password');
    await click(session, '.new-check button[type=submit]');
    await waitText(session, '.new-check .error-line', 'Невірний пароль');
    await type(session, '.new-check input[name=appPassword]', PASSWORD);
    await click(session, '.new-check button[type=submit]');
    await element(session, '.review .device-hint');
    assert.equal(await session.execute('return !!document.querySelector(".review input[name=password]")'), false);
    await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
    await click(session, '.review .sign-button');
    await element(session, '.check-share');
    const link = await text(session, '.check-share .check-link');
    const id = await session.execute('return document.querySelector(".check-share").dataset.check;');
    const record = (await engine(session, 'listChecks')).find((c) => c.id === id);
    assert.equal(await bscUsdt(record.address), 2000000000000000000n);
    assert.equal(senderBefore - await bscUsdt(EVM_FROM), 2500000000000000000n);
    await closeDialog(session);

    // The key opens again with the application password: the same link.
    await click(session, `[data-check="${record.id}"]`);
    await type(session, '.check-detail input[name=password]', PASSWORD);
    await click(session, '.check-detail [data-action=show-link]');
    await element(session, '.check-share');
    assert.equal(await text(session, '.check-share .check-link'), link);
    await assertAllTranslated(session);
  } finally {
    await app.close();
    await device.stop();
  }
});

test('the claim page without a wallet: a broken link, then the checks service down', { skip: !available }, async () => {
  const app = await start(['--devnet', devnet.url]);
  const { session } = app;
  try {
    await screen(session, 'setup');
    await session.execute(`location.href = 'quarnel://app/check.html';`);
    await afterNavigation(session, 'return document.querySelector("main.check-page")?.dataset.claim === "paste";',
      'the claim page did not open');
    const fresh = await engine(session, 'newCheckKey', { chain: 'tron' });
    const broken = ['ct' + fresh.code.slice(2, 44), 'ce' + fresh.code.slice(2), fresh.code + '='];
    for (const text of broken) {
      await type(session, 'main.check-page input[name=code]', text);
      await click(session, 'main.check-page button[type=submit]');
      await afterNavigation(session, 'return document.querySelector("main.check-page")?.dataset.claim === "broken";', text);
      assert.equal(await session.execute('return document.querySelector("main.check-page h1").textContent;'), 'Посилання на чек пошкоджене');
      await session.execute('location.reload();');
      await afterNavigation(session, 'return document.querySelector("main.check-page")?.dataset.claim === "paste";', 'reload');
    }

    // A funded check whose energy the service cannot give.
    await devnet.control('tron/account', { network: 'mainnet', address: fresh.address, trc20: { USDT: '2000000' } });
    await devnet.control('backend/config', { checkEnergyStatus: 503 });
    await type(session, 'main.check-page input[name=code]', `  ${fresh.code} `);
    await click(session, 'main.check-page button[type=submit]');
    await afterNavigation(session, 'return document.querySelector("main.check-page")?.dataset.claim === "open";', 'the check');
    assert.equal(await session.execute('return document.querySelector("main.check-page input[name=to]").value;'), '',
      'no wallet on this computer: nothing filled in');
    await type(session, 'main.check-page input[name=to]', TRON_TO);
    await click(session, 'main.check-page button[type=submit]');
    await waitText(session, 'main.check-page .error-line', 'Сервіс чеків зараз недоступний. Спробуйте пізніше.');
    assert.equal(await tronUsdt(fresh.address), 2000000n);
    await assertAllTranslated(session);
  } finally {
    await devnet.control('backend/config', { checkEnergyStatus: 0 });
    await app.close();
  }
});
