// The settings dialog in the real window: the language redraws the whole shell, the automatic
// lock after inactivity (on a shortened minute), a password change, the daily limit asking a
// send over it for its code, the duress password opening an empty decoy, the Telegram link
// against the devnet's bot, and the wallet's own group (rename, seed, removal).

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync } from 'node:fs';

import { startDevnet } from '../devnet/client.mjs';
import { until } from './app.mjs';
import {
  assertAllTranslated, click, element, engine, importPhrase, press, saveWallet, screen, setPassword, start, text,
  type, waitFor, waitText, KEY,
} from './ui.mjs';

const PASSWORD = 'correct horse 1';
const PHRASE = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const EVM_TO = '0x1234567890abcdef1234567890abcdef12345678';

const available = existsSync(new URL('../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;

before(async () => {
  if (available) devnet = await startDevnet();
});
after(async () => {
  await devnet?.stop();
});

async function hotWallet(args = []) {
  const app = await start(available ? ['--devnet', devnet.url, ...args] : args);
  const { session } = app;
  await setPassword(session, PASSWORD);
  await importPhrase(session, PHRASE);
  await saveWallet(session, PASSWORD, 'Hot');
  await screen(session, 'shell');
  return app;
}

const SETTINGS = '[data-dialog=settings]';

async function openSettings(session) {
  await click(session, '[data-action=settings]');
  await element(session, `${SETTINGS} [data-group=security]`);
}

async function closeDialogs(session) {
  await waitFor(session, () => !!document.querySelector('.modal'));
  await press(session, KEY.escape);
  await waitFor(session, () => !document.querySelector('.modal'));
}

// Chooses `value` in the enhanced selector inside `scope`: opens its list with a click and takes
// the option with the keyboard (a list that is still closing holds options of the same value).
async function choose(session, scope, value) {
  await click(session, `${scope} .select-button`);
  const option = `.select-list:not(.closing) .select-option[data-value="${value}"]`;
  await element(session, option);
  await session.execute('document.querySelector(arguments[0]).focus();', option);
  await press(session, KEY.enter);
  await waitFor(session, (css, v) => document.querySelector(css)?.value === v, `${scope} select`, value);
}

async function lockAndUnlock(session, password) {
  await click(session, '.lock-button');
  await screen(session, 'lock');
  await type(session, 'input[name=password]', password);
  await click(session, 'form button[type=submit]');
}

test('a language chosen in the settings redraws the whole shell and reopens the settings', async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    await openSettings(session);
    await waitText(session, `${SETTINGS} h2`, 'Налаштування');
    await choose(session, `${SETTINGS} [data-group=language]`, 'en');
    await waitText(session, `${SETTINGS} h2`, 'Settings');
    assert.equal(await text(session, '.page-button[data-page=portfolio]'), '◧Portfolio');
    assert.equal(await text(session, '.lock-button'), '🔒 Lock');
    assert.equal(await text(session, '[data-action=settings]'), '⚙Settings');
    assert.equal(await text(session, `${SETTINGS} [data-group=wallet] h3`), 'Wallet “Hot”');
    assert.equal(await session.execute('return document.documentElement.lang'), 'en');
    assert.match(await text(session, `${SETTINGS} .settings-version`), /^Version \d+\.\d+\.\d+$/);
    const { version } = await engine(session, 'settingsView');
    assert.equal(await text(session, `${SETTINGS} .settings-version`), `Version ${version}`);

    await choose(session, `${SETTINGS} [data-group=language]`, 'ru');
    await waitText(session, `${SETTINGS} h2`, 'Настройки');
    assert.equal(await text(session, '.lock-button'), '🔒 Заблокировать');
    assert.equal((await engine(session, 'currentLanguage')).code, 'ru');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('five idle minutes lock the window (a minute lasts 3 s in this run)', async () => {
  const app = await start(['--idle-minute-ms', '3000']);
  const { session } = app;
  try {
    await setPassword(session, PASSWORD);
    // No lock while the wallet is being set up on a slow machine.
    await engine(session, 'saveSettings', { settings: { autoLockMin: 0 } });
    await importPhrase(session, PHRASE);
    await saveWallet(session, PASSWORD, 'Hot');
    await screen(session, 'shell');
    await openSettings(session);
    await waitText(session, `${SETTINGS} [data-group=security] .select-value`, 'вимкнено');
    await choose(session, `${SETTINGS} [data-group=security]`, '5');
    await waitText(session, '#toast', 'Збережено');
    assert.equal((await engine(session, 'appState')).settings.autoLockMin, 5);
    await press(session, KEY.escape);
    // Nobody touches the window now.
    await screen(session, 'lock');
    await waitFor(session, () => !document.querySelector('.modal'));
    await type(session, 'input[name=password]', PASSWORD);
    await click(session, 'form button[type=submit]');
    await screen(session, 'shell');
    await openSettings(session);
    await waitText(session, `${SETTINGS} [data-group=security] .select-value`, 'через 5 хв');
  } finally {
    await app.close();
  }
});

test('the password changes from the settings, and only the new one unlocks', async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    await openSettings(session);
    await click(session, `${SETTINGS} [data-action=change-password]`);
    await element(session, '[data-dialog=change-password] input[name=current]');
    assert.equal(await session.execute(`return document.querySelector('${SETTINGS}')`), null, 'the settings made way');
    const form = '[data-dialog=change-password]';
    const attempts = [
      ['not the password', 'new password 2', 'new password 2', 'Невірний поточний пароль'],
      [PASSWORD, 'new password 2', 'new password 3', 'Паролі не збігаються'],
      [PASSWORD, 'short', 'short', 'Новий пароль має містити щонайменше 8 символів'],
    ];
    for (const [current, next, repeat, message] of attempts) {
      await type(session, `${form} input[name=current]`, current);
      await type(session, `${form} input[name=new]`, next);
      await type(session, `${form} input[name=repeat]`, repeat);
      await click(session, `${form} button[type=submit]`);
      await waitText(session, `${form} .error-line`, message);
    }
    await type(session, `${form} input[name=current]`, PASSWORD);
    await type(session, `${form} input[name=new]`, 'new password 2');
    await type(session, `${form} input[name=repeat]`, 'new password 2');
    await click(session, `${form} button[type=submit]`);
    await waitText(session, '#toast', 'Пароль змінено');
    // Closing the sub-dialog brought the settings back.
    await element(session, `${SETTINGS} [data-group=security]`);
    await press(session, KEY.escape);
    await waitFor(session, () => !document.querySelector('.modal'));

    await lockAndUnlock(session, PASSWORD);
    await waitText(session, '.error-line', 'Невірний пароль');
    await type(session, 'input[name=password]', 'new password 2');
    await click(session, 'form button[type=submit]');
    await screen(session, 'shell');
    // The seed opens with the new password.
    const { mnemonic } = await engine(session, 'decryptSeed', { password: 'new password 2' });
    assert.equal(mnemonic, PHRASE);
  } finally {
    await app.close();
  }
});

test('a daily limit set in the settings asks a send over it for the limit code', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 1, address: EVM_FROM, native: '2000000000000000000' });
  await devnet.control('markets/prices', { prices: { ETH: { usd: 2000, change24h: 0 } } });
  const app = await hotWallet();
  const { session } = app;
  try {
    await openSettings(session);
    await waitText(session, `${SETTINGS} [data-action=daily-limit]`, 'Денний ліміт: вимкнено');
    await click(session, `${SETTINGS} [data-action=daily-limit]`);
    const form = '[data-dialog=daily-limit]';
    await type(session, `${form} input[name=limit]`, '100');
    await click(session, `${form} button[type=submit]`);
    await waitText(session, `${form} .error-line`, 'Код ліміту має містити щонайменше 6 символів');
    await type(session, `${form} input[name=code]`, PASSWORD);
    await click(session, `${form} button[type=submit]`);
    await waitText(session, `${form} .error-line`, 'Код ліміту не може збігатися з паролем додатка');
    await type(session, `${form} input[name=limit]`, '100,5');
    await type(session, `${form} input[name=code]`, 'limit-code-1');
    await click(session, `${form} button[type=submit]`);
    await waitText(session, '#toast', 'Ліміт $100.50 на добу');
    await waitText(session, `${SETTINGS} [data-action=daily-limit]`, 'Денний ліміт: $100.50');

    // Changing the limit needs the current code.
    await click(session, `${SETTINGS} [data-action=daily-limit]`);
    await waitFor(session, () => document.querySelector('[data-dialog=daily-limit] input[name=limit]')?.value === '100.5');
    await type(session, `${form} input[name=limit]`, '100');
    await click(session, `${form} button[type=submit]`);
    await waitText(session, `${form} .error-line`, 'Невірний код ліміту');
    await type(session, `${form} input[name=currentCode]`, 'limit-code-1');
    await click(session, `${form} button[type=submit]`);
    await waitText(session, `${SETTINGS} [data-action=daily-limit]`, 'Денний ліміт: $100.00');
    await press(session, KEY.escape);
    await waitFor(session, () => !document.querySelector('.modal'));

    await click(session, '.send-entry');
    await click(session, '.send-picker [data-chain=eth][data-symbol=ETH]');
    await type(session, '.send-form input[name=to]', EVM_TO);
    await type(session, '.send-form input[name=amount]', '0.1');
    await click(session, '.send-form button[type=submit]');
    // 0.1 ETH at $2000 is $200, over the $100 a day.
    await waitText(session, '.review .limit-box', /\$0\.00 з \$100\.00, ця відправка \$200\.00/);
    await element(session, '.review input[name=limitCode]');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('a duress password opens an empty decoy that shows nothing of the main profile', async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    await openSettings(session);
    await waitText(session, `${SETTINGS} [data-action=duress]`, 'Пароль під примусом: вимкнено');
    await click(session, `${SETTINGS} [data-action=duress]`);
    const form = '[data-dialog=duress]';
    const refusals = [
      ['wrong password', 'duress pass 1', 'Невірний основний пароль'],
      [PASSWORD, PASSWORD, 'Пароль під примусом має відрізнятися від основного'],
    ];
    for (const [main, duress, message] of refusals) {
      await type(session, `${form} input[name=mainPassword]`, main);
      await type(session, `${form} input[name=duressPassword]`, duress);
      await click(session, `${form} button[type=submit]`);
      await waitText(session, `${form} .error-line`, message);
    }
    // An imported decoy phrase that is not one.
    await choose(session, form, 'import');
    await type(session, `${form} textarea[name=decoyPhrase]`, 'not a seed phrase');
    await type(session, `${form} input[name=duressPassword]`, 'duress pass 1');
    await click(session, `${form} button[type=submit]`);
    await waitText(session, `${form} .error-line`, 'Сід-фраза невірна');
    await choose(session, form, 'new');
    await click(session, `${form} button[type=submit]`);
    await waitText(session, `${form} .success`, '✓ Увімкнено.');
    const words = await session.execute(`return Array.from(document.querySelectorAll('${form} .seed-words .w')).map((w) => w.textContent)`);
    assert.equal(words.length, 12);
    const xpubs = await engine(session, 'accountXpubs', { phrase: words.join(' ') });
    assert.equal(await text(session, `${form} [data-decoy=tron]`), await engine(session, 'tronAddress', { xpub: xpubs.tron }));
    await press(session, KEY.escape);
    await waitText(session, `${SETTINGS} [data-action=duress]`, 'Пароль під примусом: увімкнено');
    await press(session, KEY.escape);
    await waitFor(session, () => !document.querySelector('.modal'));

    await lockAndUnlock(session, 'duress pass 1');
    await screen(session, 'shell');
    await waitText(session, '.account-name', 'Гаманець 1');
    assert.equal(await session.execute('return document.querySelectorAll(".account-menu .account-item[data-id]").length'), 1);
    const decoy = await engine(session, 'appState');
    assert.equal(decoy.profile, 'duress');
    assert.equal(decoy.accounts.length, 1);
    const addresses = await engine(session, 'chainAddresses', {});
    assert.equal(addresses.tron, await engine(session, 'tronAddress', { xpub: xpubs.tron }));
    await openSettings(session);
    await waitText(session, `${SETTINGS} [data-group=wallet] h3`, 'Гаманець «Гаманець 1»');
    assert.equal(await text(session, `${SETTINGS} [data-action=duress]`), 'Пароль під примусом: увімкнено');
    assert.equal(await session.execute(`return document.querySelector('${SETTINGS} [data-group=telegram]')`), null);
    assert.doesNotMatch(await text(session, SETTINGS), /Hot/);
    await press(session, KEY.escape);

    await lockAndUnlock(session, PASSWORD);
    await screen(session, 'shell');
    await waitText(session, '.account-name', 'Hot');
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});

test('the Telegram link waits for the bot, and disconnecting forgets it', { skip: !available }, async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    await openSettings(session);
    await click(session, `${SETTINGS} [data-action=tg-link]`);
    await waitText(session, `${SETTINGS} [data-action=tg-link]`, 'Натисніть «Start» у боті…');
    const { value: urls } = await session.invoke('automation', 'openedUrls');
    assert.equal(urls.length, 1);
    const url = new URL(urls[0]);
    assert.equal(url.origin, 'https://t.me');
    const code = url.searchParams.get('start');
    assert.ok(code);
    // The user presses Start in the bot.
    await devnet.control('backend/tg', { code, linked: true });
    await waitText(session, '#toast', 'Telegram підключено');
    await waitText(session, `${SETTINGS} .settings-linked .success`, '✓ Підключено');
    assert.equal((await engine(session, 'appState')).settings.tgCode, code);

    await click(session, `${SETTINGS} [data-action=tg-unlink]`);
    await waitText(session, '#toast', 'Telegram відключено');
    await element(session, `${SETTINGS} [data-action=tg-link]`);
    assert.equal((await engine(session, 'appState')).settings.tgCode, undefined);
  } finally {
    await app.close();
  }
});

test('the switches save at once; notifications announce themselves when turned on', async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    await openSettings(session);
    const notifications = `${SETTINGS} input[name=notifications]`;
    assert.equal(await session.execute(`return document.querySelector('${notifications}').checked`), true);
    await click(session, notifications);
    await until(async () => (await engine(session, 'appState')).settings.notifications === false, 'notifications stayed on');
    await click(session, notifications);
    const shown = await until(async () => {
      const { value } = await session.invoke('automation', 'notifications');
      return value.length > 0 && value;
    }, 'no notification was shown');
    assert.deepEqual(shown, [{ title: 'Сповіщення увімкнено', body: 'Ви дізнаєтесь про вхідні кошти, поки додаток відкритий' }]);
    assert.equal((await engine(session, 'appState')).settings.notifications, true);

    await click(session, `${SETTINGS} input[name=watchOut]`);
    await waitText(session, '#toast', 'Збережено');
    assert.equal((await engine(session, 'appState')).settings.watchOut, false);
    // Reopened, the dialog shows what was saved.
    await press(session, KEY.escape);
    await openSettings(session);
    assert.equal(await session.execute(`return document.querySelector('${SETTINGS} input[name=watchOut]').checked`), false);
  } finally {
    await app.close();
  }
});

test('the wallet group: rename, the seed behind the password, and removal without a way back', async () => {
  const app = await hotWallet();
  const { session } = app;
  try {
    await openSettings(session);
    await type(session, `${SETTINGS} input[name=walletName]`, '  Savings  ');
    await click(session, `${SETTINGS} [data-action=rename]`);
    await waitFor(session, () => !document.querySelector('.modal'));
    await waitText(session, '.account-name', 'Savings');

    await openSettings(session);
    await click(session, `${SETTINGS} [data-action=show-seed]`);
    const seed = '[data-dialog=show-seed]';
    await type(session, `${seed} input[name=password]`, 'not the password');
    await click(session, `${seed} button[type=submit]`);
    await waitText(session, `${seed} .error-line`, 'Невірний пароль');
    await type(session, `${seed} input[name=password]`, PASSWORD);
    await click(session, `${seed} button[type=submit]`);
    await element(session, `${seed} .seed-words`);
    const words = await session.execute(`return Array.from(document.querySelectorAll('${seed} .seed-words .w')).map((w) => w.textContent)`);
    assert.equal(words.join(' '), PHRASE);
    await press(session, KEY.escape);
    await element(session, `${SETTINGS} [data-group=security]`);

    await click(session, `${SETTINGS} [data-action=remove]`);
    const remove = '[data-dialog=remove-wallet]';
    await waitText(session, `${remove} h2`, 'Видалити «Savings»?');
    assert.match(await text(session, `${remove} .warning`), /^Гаманець буде видалено з цього комп'ютера/);
    // Closing the prompt does not bring the settings back.
    await press(session, KEY.escape);
    await waitFor(session, () => !document.querySelector('.modal'));

    await openSettings(session);
    await click(session, `${SETTINGS} [data-action=remove]`);
    await type(session, `${remove} input[name=password]`, 'not the password');
    await click(session, `${remove} button[type=submit]`);
    await waitText(session, `${remove} .error-line`, 'Невірний пароль');
    await type(session, `${remove} input[name=password]`, PASSWORD);
    await click(session, `${remove} button[type=submit]`);
    await screen(session, 'add-wallet');
    assert.equal((await engine(session, 'appState')).accounts.length, 0);
    await assertAllTranslated(session);
  } finally {
    await app.close();
  }
});
