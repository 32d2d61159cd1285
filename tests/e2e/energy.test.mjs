// The TRON energy page and the card purchase in the real window against the devnet: staking,
// unstaking and withdrawing once the ledger's clock passed the period, each through the review;
// the purchase dialog opens the partner's page and nothing else.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { startDevnet } from '../devnet/client.mjs';
import { until } from './app.mjs';
import { assertAllTranslated, click, element, importPhrase, saveWallet, screen, setPassword, start, text, type, waitFor, waitText } from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const TRON_FROM = 'TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH';
const TRX = 1_000_000n;
const DAY = 86400000;

let devnet;
before(async () => {
  devnet = await startDevnet({ args: ['--no-evm'] });
});
after(async () => {
  await devnet?.stop();
});

async function hotWallet() {
  const app = await start(['--devnet', devnet.url]);
  const { session } = app;
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Hot');
  await screen(session, 'shell');
  return app;
}

const account = async () => (await devnet.control('tron/state', { network: 'mainnet', address: TRON_FROM })).account;
const trxOf = async () => BigInt((await account())?.balance ?? 0);
const stakedOf = async () => BigInt((await account())?.frozenV2?.find((f) => f.type === 'ENERGY')?.amount ?? 0);

// Signs the review in the dialog and closes the sent result; gives the transaction id.
async function signAndClose(session) {
  await type(session, '.review input[name=password]', PASSWORD);
  await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
  await click(session, '.review .sign-button');
  await waitText(session, '.sent-result h2', 'Готово');
  const txid = await text(session, '.sent-result .txid');
  await click(session, '.sent-result .done-button');
  await waitFor(session, () => !document.querySelector('.modal'));
  return txid;
}

async function stakeDialog(session, action, amount) {
  await click(session, `.energy-actions [data-action=${action}]`);
  await type(session, '.stake-form input[name=amount]', amount);
  await click(session, '.stake-form button[type=submit]');
  await element(session, '.review');
}

test('staking on the energy page, unstaking, and withdrawing after the period', async () => {
  await devnet.control('tron/account', { network: 'mainnet', address: TRON_FROM, balance: (10000n * TRX).toString() });
  const app = await hotWallet();
  const { session } = app;
  try {
    // A failed read is the page's error until it is refreshed: the backend's proxy and then
    // TronGrid itself answer garbage once each.
    await waitFor(session, () => document.querySelector('.portfolio-body')?.dataset.loading === 'false');
    await devnet.control('faults', { match: 're:/wallet/getaccountresource$', kind: 'malformed', times: 2 });
    await click(session, '.page-button[data-page=energy]');
    await waitText(session, '.energy-body .energy-error', /^Не вдалося завантажити: /);
    await click(session, '.card.energy [data-action=refresh]');
    await waitFor(session, () => document.querySelector('.energy-body')?.dataset.state === 'loaded');
    assert.equal(await text(session, '[data-figure=energy] .energy-value'), '0');
    assert.equal(await text(session, '[data-figure=energy] .hint'), 'не вистачає на переказ USDT');
    assert.equal(await text(session, '[data-figure=free] .energy-value'), '10000 TRX');
    assert.equal(await session.execute('return !!document.querySelector(".energy-actions [data-action=unstake]")'), false);
    // The devnet's chain: 64285 × 210 sun burned per transfer, 180e9 / 19e9 energy per TRX.
    assert.match(await text(session, '.energy-calculator'), /≈ 13\.5 TRX.*≈ 27\.4 TRX/);
    assert.match(await text(session, '.energy-row[data-per-day="1"] .energy-stake'), /^6\s?786 TRX$/);

    // "All" leaves 2 TRX for the fees.
    await click(session, '.energy-actions [data-action=stake]');
    await click(session, '.stake-form [data-action=all]');
    assert.equal(await session.execute('return document.querySelector(".stake-form input[name=amount]").value'), '9998');
    await click(session, '.modal-close');
    await waitFor(session, () => !document.querySelector('.modal'));

    await stakeDialog(session, 'stake', '7000');
    await waitText(session, '.review .review-big', 'Застейкати TRX для енергії');
    // "Change" goes back to the form with the amount typed.
    await click(session, '.review .back-button');
    await waitFor(session, () => document.querySelector('.stake-form input[name=amount]')?.value === '7000');
    await click(session, '.stake-form button[type=submit]');
    await element(session, '.review');
    await signAndClose(session);
    assert.equal(await stakedOf(), 7000n * TRX);
    // The page reads the account again a few seconds after the transaction.
    await waitText(session, '[data-figure=staked] .energy-value', '7000 TRX');
    assert.match(await text(session, '[data-figure=energy] .energy-value'), /^66\s?315$/);
    assert.equal(await text(session, '[data-figure=energy] .hint'), 'вистачить на 1 переказ USDT');

    await stakeDialog(session, 'unstake', '1000');
    await waitText(session, '.review .review-big', 'Зняти TRX зі стейку');
    await signAndClose(session);
    assert.equal(await stakedOf(), 6000n * TRX);
    await waitText(session, '.energy-unfreezing', /^Розблоковуються: 1000 TRX — /);
    assert.equal(await session.execute('return !!document.querySelector(".energy-actions [data-action=withdraw]")'), false);

    await devnet.control('tron/clock', { network: 'mainnet', advanceMs: 15 * DAY });
    await click(session, '.card.energy [data-action=refresh]');
    await waitText(session, '[data-figure=free] .hint', 'ще 1000 можна забрати');
    assert.equal(await session.execute('return !!document.querySelector(".energy-unfreezing")'), false);
    const held = await trxOf();
    await click(session, '.energy-actions [data-action=withdraw]');
    await waitText(session, '.review .review-big', 'Забрати розблоковані TRX');
    await signAndClose(session);
    const gained = (await trxOf()) - held;
    assert.ok(gained > 999n * TRX && gained <= 1000n * TRX, `the withdrawal brought back ${gained} sun`);
    await until(async () => !(await session.execute('return !!document.querySelector(".energy-actions [data-action=withdraw]")')),
      'the withdraw button stayed after the withdrawal');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('the card purchase opens only the partner\'s page', async () => {
  // The backend unreachable from the start, as other screens may ask it first after the unlock:
  // the dialog says the purchase is not offered yet.
  const { ids: [down] } = await devnet.control('faults', { match: '/backend/api/info', kind: 'status', status: 503 });
  const app = await hotWallet();
  const { session } = app;
  const opened = async () => (await session.invoke('automation', 'openedUrls')).value;
  try {
    await click(session, '.hero-actions [data-action=buy]');
    await waitText(session, '.modal .buy[data-onramp=false] p', "Купівля за банківську картку скоро з'явиться.");
    await click(session, '.modal .done-button');
    await waitFor(session, () => !document.querySelector('.modal'));
    // A failed answer is not kept: once the backend is back, the next dialog asks again.
    await devnet.control(`faults/${down}`, undefined, 'DELETE');

    // A page elsewhere than the partner's is never opened.
    await devnet.control('faults', { match: '/backend/api/onramp', kind: 'body', body: { url: 'https://evil.example/onramper/?wallet_tron=' + TRON_FROM }, times: 1 });
    await click(session, '.hero-actions [data-action=buy]');
    await click(session, '.modal .buy[data-onramp=true] [data-action=pay]');
    await waitText(session, '.modal .buy .error-line', 'bad onramp url');
    assert.deepEqual(await opened(), []);

    // The partner's page with this wallet's addresses goes to the system's browser.
    await click(session, '.modal .buy [data-action=pay]');
    await waitFor(session, () => !document.querySelector('.modal'));
    const urls = await opened();
    assert.equal(urls.length, 1);
    const page = new URL(urls[0]);
    assert.equal(page.origin + page.pathname, `${devnet.url}/onramper/`);
    assert.equal(page.searchParams.get('wallet_tron'), TRON_FROM);
    assert.equal(page.searchParams.get('wallet_eth'), '0x9858EfFD232B4033E47d90003D41EC34EcaEda94');

    // Test networks: no purchase at all.
    await click(session, '.network-switch');
    await waitFor(session, () => document.querySelector('.network-switch')?.classList.contains('testnet'));
    await click(session, '.hero-actions [data-action=buy]');
    await waitText(session, '#toast', 'Купівля за картку доступна лише в основних мережах');
    assert.equal(await session.execute('return !!document.querySelector(".modal")'), false);
    assert.equal((await opened()).length, 1);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});
