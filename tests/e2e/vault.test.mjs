// The Bitcoin vault in the real window against the devnet: turning it on with the recovery phrase
// written down and checked, a deposit through the review step, a withdrawal that waits for its
// blocks and is then completed, a withdrawal someone else started with its alarm, and the sweep
// with the recovery phrase. QUARNEL_SCREENSHOTS=1 also writes docs/screenshots/30-34.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { startDevnet } from '../devnet/client.mjs';
import { click, element, engine, importPhrase, saveWallet, screen, setPassword, start, text, type, waitFor, waitText, assertAllTranslated } from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const BTC_RECEIVE = 'bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu';

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;

before(async () => {
  if (available) devnet = await startDevnet();
});
after(async () => {
  await devnet?.stop();
});

async function shot(session, name) {
  if (!process.env.QUARNEL_SCREENSHOTS) return;
  await new Promise((resolve) => setTimeout(resolve, 350));  // transitions end
  writeFileSync(join(import.meta.dirname, '..', '..', 'docs', 'screenshots', `${name}.png`), await session.screenshot());
}

const depositRows = (session) =>
  session.execute('return [...document.querySelectorAll(".vault-deposit")].map((r) => ({ id: r.dataset.deposit, status: r.querySelector(".badge").dataset.status, action: r.querySelector("[data-action]")?.dataset.action ?? null }));');

async function openVault(session) {
  await click(session, '.page-button[data-page=vault]');
  await element(session, '.vault-page');
}

async function refresh(session) {
  await click(session, '[data-action=vault-refresh]');
  await waitFor(session, () => !document.querySelector('[data-action=vault-refresh][aria-busy]'));
}

async function deposit(session, amount) {
  await click(session, '[data-action=vault-deposit]');
  await waitFor(session, () => document.querySelector('.modal input[name=feeRate]')?.value !== '');
  await type(session, '.modal input[name=amount]', amount);
  await type(session, '.modal input[name=feeRate]', '2');
  await click(session, '[data-action=vault-deposit-next]');
  await element(session, '.review');
  await waitText(session, '.review .sign-button', 'Підписати й покласти в сейф');
  await waitText(session, '.review [data-warning=caller]', /^Отримувач — адреса вашого сейфа/);
}

test('the vault from the window: on, deposit, withdraw after the delay, the alarm and the sweep', { skip: !available }, async () => {
  await devnet.control('btc/fund', { network: 'mainnet', address: BTC_RECEIVE, utxos: [{ value: 600000, confirmed: true }, { value: 400000, confirmed: true }] });
  await devnet.control('btc/mine', { network: 'mainnet' });
  const app = await start(['--devnet', devnet.url]);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Hot');
    await screen(session, 'shell');
    await openVault(session);

    // On: the delay, the words, a wrong check, back to the same words, the right check.
    await click(session, '[data-action=vault-setup]');
    await element(session, '.modal select[name=delay]');
    assert.equal(await session.execute('return document.querySelector(".modal select[name=delay]").value'), '144');
    await shot(session, '30-vault-setup');
    await click(session, '[data-action=vault-next]');
    await element(session, '.modal .seed-words li');
    const words = await session.execute('return [...document.querySelectorAll(".modal .seed-words .w")].map((w) => w.textContent);');
    assert.equal(words.length, 12);
    assert.equal(await session.execute('return document.querySelector("[data-action=vault-words-next]").disabled'), true);
    await click(session, '.modal input[name=written]');
    await click(session, '[data-action=vault-words-next]');
    await element(session, '.modal input[name^=word]');
    const fill = async (wrong) => {
      const names = await session.execute('return [...document.querySelectorAll(".modal input[name^=word]")].map((i) => i.name);');
      for (const name of names) await type(session, `.modal input[name=${name}]`, wrong ? 'zoo' : ` ${words[Number(name.slice(4)) - 1].toUpperCase()} `);
    };
    await fill(true);
    await click(session, '[data-action=vault-enable]');
    await waitText(session, '.modal .error-line', 'Слова не збігаються. Перевірте запис.');
    await click(session, '.modal .actions button.ghost');
    await element(session, '.modal .seed-words li');
    assert.deepEqual(await session.execute('return [...document.querySelectorAll(".modal .seed-words .w")].map((w) => w.textContent);'), words);
    await click(session, '.modal input[name=written]');
    await click(session, '[data-action=vault-words-next]');
    await element(session, '.modal input[name^=word]');
    await fill(false);
    await click(session, '[data-action=vault-enable]');
    await waitText(session, '#toast', 'Сейф увімкнено. Він у розділі «Захист».');
    await waitText(session, '.vault-empty', /^Сейф порожній/);
    const recovery = words.join(' ');

    // A deposit through the review step.
    await deposit(session, '0.003');
    await shot(session, '31-vault-deposit-review');
    await type(session, '.review input[name=password]', PASSWORD);
    await click(session, '.review .sign-button');
    await waitText(session, '#toast', 'Біткоїни йдуть у сейф');
    await devnet.control('btc/mine', { network: 'mainnet' });
    await refresh(session);
    let rows = await depositRows(session);
    assert.equal(rows.length, 1);
    assert.deepEqual(rows[0], { id: rows[0].id, status: 'vaulted', action: 'vault-withdraw' });
    await waitText(session, '.vault-sum', '0.003 BTC');

    // The withdrawal waits for its blocks.
    await click(session, '[data-action=vault-withdraw]');
    await type(session, '.modal input[name=password]', PASSWORD);
    await click(session, '[data-action=vault-start]');
    await waitText(session, '#toast', 'Вивід почато. Завершити можна буде через ≈ 1 доба.');
    await devnet.control('btc/mine', { network: 'mainnet' });
    await refresh(session);
    await waitText(session, '.vault-deposit .badge', 'виводиться: ще ≈ 24 год (143 бл.)');
    assert.equal((await depositRows(session))[0].action, null);
    await shot(session, '32-vault-withdrawing');
    await devnet.control('btc/mine', { network: 'mainnet', blocks: 143 });
    await refresh(session);
    await waitText(session, '.vault-deposit .badge', 'можна завершити вивід');
    await click(session, '[data-action=vault-complete]');
    await type(session, '.modal input[name=password]', PASSWORD);
    await click(session, '[data-action=vault-finish]');
    await waitText(session, '#toast', /^Вивід завершено: 0\.00\d+ BTC іде на ваш гаманець$/);
    await devnet.control('btc/mine', { network: 'mainnet' });
    await refresh(session);
    await waitText(session, '.vault-deposit .badge', 'виведено');

    // A second deposit; someone with the seed broadcasts its unvault.
    await deposit(session, '0.002');
    await type(session, '.review input[name=password]', PASSWORD);
    await click(session, '.review .sign-button');
    await waitText(session, '#toast', 'Біткоїни йдуть у сейф');
    await devnet.control('btc/mine', { network: 'mainnet' });
    const view = await engine(session, 'vaultView');
    const second = view.vault.deposits[0];
    const store = await engine(session, 'checkDepositIntegrity', { depositId: second.id });
    assert.deepEqual(store, { ok: true });
    const { hex } = await engine(session, 'chooseUnvault', { depositId: second.id, feeRate: 2 });
    const thief = await fetch(`${devnet.url}/esplora/btc/tx`, { method: 'POST', body: hex });
    assert.equal(thief.status, 200, await thief.text());
    await refresh(session);
    await waitText(session, '#toast', /^Хтось почав вивід 0\.00200000 BTC із сейфа «Hot»/);
    assert.equal(await session.execute('return document.getElementById("toast").dataset.kind'), 'err');
    const notified = (await session.invoke('automation', 'notifications')).value.filter((n) => n.title === '🚨 Вивід із сейфа BTC');
    assert.equal(notified.length, 1);
    assert.match(notified[0].body, /^Хтось почав вивід 0\.00200000 BTC із сейфа «Hot»/);
    await waitText(session, '.vault-alarm', /^🚨 Хтось інший почав вивід із сейфа/);
    rows = await depositRows(session);
    assert.deepEqual(rows.map((r) => [r.status, r.action]), [['unvaulting', null], ['done', null]]);
    await shot(session, '33-vault-alarm');

    // The sweep with the recovery phrase takes it back.
    await click(session, '[data-action=vault-sweep]');
    await waitFor(session, () => document.querySelector('.modal input[name=feeRate]')?.value !== '');
    await type(session, '.modal textarea[name=phrase]', 'abandon '.repeat(11) + 'about');
    await click(session, '[data-action=vault-sweep-go]');
    await waitText(session, '.modal .error-line', 'Це не резервна фраза цього сейфа');
    await type(session, '.modal textarea[name=phrase]', recovery);
    await click(session, '[data-action=vault-sweep-go]');
    await waitText(session, '.modal h3', /^0\.00\d+ BTC ідуть на резервну адресу$/);
    await shot(session, '34-vault-swept');
    const address = await text(session, '.modal code.addr');
    assert.equal(address, view.vault.recoveryAddress);
    await click(session, '[data-action=vault-done]');
    await devnet.control('btc/mine', { network: 'mainnet' });
    await refresh(session);
    rows = await depositRows(session);
    assert.deepEqual(rows.map((r) => r.status), ['cancelled', 'done']);
    assert.equal(await session.execute('return document.querySelector("[data-action=vault-sweep]")'), null);
    await assertAllTranslated(session);

    // Nothing is left: the vault turns off.
    await click(session, '[data-action=vault-off]');
    await click(session, '[data-action=confirm-yes]');
    await waitText(session, '#toast', 'Сейф вимкнено');
    await element(session, '[data-action=vault-setup]');
  } finally {
    await app.close();
  }
});
