// The settings dialog: language, the current wallet (name, seed, Shamir backup, removal), the
// security settings (automatic lock, password, daily limit, duress password), the switches, the
// Telegram link and the version. Every sub-dialog but the removal brings the settings back when
// it closes.

import * as engine from '../engine';
import type { LangCode, SettingsView } from '../engine';
import { runBusy } from '../shell/busy';
import { copySeedPhrase } from '../shell/clipboard';
import { h, type Child } from '../shell/dom';
import { errorLine, field, onSubmit, passwordInput, primaryButton } from '../shell/forms';
import { formatUsd } from '../shell/formats';
import { LANGUAGES, currentLanguage, t } from '../shell/i18n';
import { openModal, setNextModalOnClose, type ModalHandle } from '../shell/modal';
import { renderRoute, setLanguage } from '../shell/route';
import { showToast } from '../shell/toast';
import { MAX_NAME } from './save_wallet';
import { shamirBackupFlow } from './shamir';
import { settingsHooks } from './settings_hooks';

type SettingsWallet = NonNullable<SettingsView['wallet']>;

// The bot is asked every 3 s, 60 times, whether the user pressed Start.
const TG_POLL_MS = 3000;
const TG_POLL_TRIES = 60;

let openDialog: ModalHandle | null = null;

/// Opens the settings dialog of the open profile.
export async function showSettings(): Promise<void> {
  const view = await engine.settingsView();
  const dialog = openModal(t('Налаштування'), settingsBody(view), { wide: true });
  openDialog = dialog;
  dialog.root.dataset['dialog'] = 'settings';
}

const reopen = (): void => void showSettings().catch((e: unknown) => console.error(e));

// A sub-dialog takes the place of the settings, which come back when it closes.
function replaceSettings(open: () => void): void {
  openDialog?.close();
  setNextModalOnClose(reopen);
  open();
}

function group(key: string, title: string | null, ...content: Child[]): HTMLElement {
  return h('section', { class: 'settings-group', 'data-group': key }, title && h('h3', null, title), content);
}

function button(label: string, action: string, primary = false): HTMLButtonElement {
  return h('button', { type: 'button', class: primary ? 'primary' : '', 'data-action': action }, label);
}

function settingsBody(view: SettingsView): HTMLElement {
  return h('div', { class: 'settings' },
    languageGroup(),
    view.wallet && walletGroup(view.wallet),
    securityGroup(view),
    switchesGroup(view),
    view.telegram && telegramGroup(view.telegram.linked),
    h('footer', { class: 'settings-version muted' }, t('Версія {0}', view.version)));
}

function languageGroup(): HTMLElement {
  const select = h('select', { name: 'language', 'aria-label': t('Мова') },
    LANGUAGES.map((lang) => h('option', { value: lang.code, selected: lang.code === currentLanguage() }, lang.name)));
  select.addEventListener('change', () => {
    void (async () => {
      await setLanguage(select.value as LangCode);
      openDialog?.close();
      await renderRoute();
      await showSettings();
    })().catch((e: unknown) => showToast(String(e instanceof Error ? e.message : e), 'err'));
  });
  return group('language', t('Мова'), select);
}

function walletGroup(wallet: SettingsWallet): HTMLElement {
  const name = h('input', { type: 'text', name: 'walletName', maxLength: MAX_NAME, value: wallet.name, autocomplete: 'off', spellcheck: 'false' });
  const rename = button(t('Перейменувати'), 'rename');
  rename.addEventListener('click', () => void runBusy(rename, null, async () => {
    const trimmed = name.value.trim();
    if (!trimmed) return;
    await engine.renameWallet(wallet.id, trimmed);
    openDialog?.close();
    await renderRoute();
  }));
  const buttons = h('div', { class: 'settings-buttons' });
  if (wallet.kind === 'hot') {
    const seed = button(t('Показати сід-фразу'), 'show-seed');
    seed.addEventListener('click', () => replaceSettings(() => showSeed(wallet)));
    const shamir = button(t('Копія частинами (Shamir)'), 'shamir');
    shamir.addEventListener('click', () => void runBusy(shamir, null, async () => {
      const account = (await engine.appState()).accounts.find((a) => a.id === wallet.id);
      if (account) replaceSettings(() => shamirBackupFlow(account));
    }));
    buttons.append(seed, shamir);
  }
  const remove = h('button', { type: 'button', class: 'danger', 'data-action': 'remove' }, t('Видалити з додатка'));
  remove.addEventListener('click', () => {
    openDialog?.close();
    removeWallet(wallet);
  });
  buttons.append(remove);
  return group('wallet', t('Гаманець «{0}»', wallet.name), h('div', { class: 'row' }, name, rename), buttons);
}

const offText = (): string => t('вимкнено');

function securityGroup(view: SettingsView): HTMLElement {
  const choices = view.autoLockChoices.includes(view.autoLockMin) ? view.autoLockChoices : [...view.autoLockChoices, view.autoLockMin];
  const autoLock = h('select', { name: 'autoLockMin', 'aria-label': t('Автоблокування') },
    choices.map((minutes) => h('option', { value: String(minutes), selected: minutes === view.autoLockMin },
      minutes === 0 ? offText() : t('через {0} хв', minutes))));
  autoLock.addEventListener('change', () => {
    void engine.saveSettings({ autoLockMin: Number(autoLock.value) })
      .then(() => showToast(t('Збережено')), (e: unknown) => showToast(e instanceof Error ? e.message : String(e), 'err'));
  });
  const password = button(t('Змінити пароль'), 'change-password');
  password.addEventListener('click', () => replaceSettings(changePasswordDialog));
  const limit = button(t('Денний ліміт: {0}', view.dailyLimitUsd > 0 ? formatUsd(view.dailyLimitUsd) : offText()), 'daily-limit');
  limit.addEventListener('click', () => replaceSettings(() => dailyLimitDialog(view)));
  const duress = button(t('Пароль під примусом: {0}', view.duressOn ? t('увімкнено') : offText()), 'duress');
  duress.addEventListener('click', () => replaceSettings(() => duressDialog(view.duressOn)));
  return group('security', t('Безпека'),
    field(t('Автоблокування'), autoLock),
    h('div', { class: 'settings-buttons' }, password, limit, duress));
}

function switchRow(name: string, label: string, on: boolean, change: (on: boolean, input: HTMLInputElement) => void): HTMLElement {
  const input = h('input', { type: 'checkbox', name, checked: on });
  input.addEventListener('change', () => change(input.checked, input));
  return h('label', { class: 'check settings-switch' }, input, h('span', null, label));
}

const failed = (e: unknown): void => showToast(e instanceof Error ? e.message : String(e), 'err');

function switchesGroup(view: SettingsView): HTMLElement {
  const rows: HTMLElement[] = [
    switchRow('notifications', t('Сповіщати про вхідні кошти'), view.notifications, (on, input) => {
      void engine.saveSwitch('notifications', on).catch((e: unknown) => {
        input.checked = !on;
        failed(e);
      });
    }),
    switchRow('watchOut', t('Тривога, якщо з гаманця пішов переказ не з цього додатка або з\'явився новий дозвіл на токени'), view.watchOut, (on, input) => {
      void engine.saveSwitch('watchOut', on).then(() => showToast(t('Збережено')), (e: unknown) => {
        input.checked = !on;
        failed(e);
      });
    }),
  ];
  const vault = settingsHooks.vault;
  const wallet = view.wallet;
  if (vault && wallet) {
    rows.push(switchRow('vault', t('Сейф BTC з відкликанням: вивід лише із затримкою, яку можна скасувати резервною фразою'), wallet.vault, (on, input) => {
      // The switch follows the vault, not the click.
      input.checked = !on;
      if (on) {
        replaceSettings(() => void vault.setUp(wallet)
          .then(() => engine.registerWatchedAddresses())
          .catch((e: unknown) => console.error(e)));
      } else {
        void vault.turnOff(wallet).then((off) => {
          if (!input.isConnected) return;
          input.checked = !off;
        }, failed);
      }
    }));
  }
  return group('switches', null, rows);
}

function telegramGroup(linked: boolean): HTMLElement {
  const hint = h('p', { class: 'hint' }, t('Бот @quarnel_bot стежить за вашими адресами, навіть коли додаток закритий: вхідні, вихідні й тривога про перекази не з Quarnel, а також нагадування про спадщину з кнопкою «Я живий». Боту передаються лише публічні адреси — ключі ніколи не залишають цей пристрій.'));
  if (linked) {
    const unlink = button(t('Відключити'), 'tg-unlink');
    unlink.addEventListener('click', () => void runBusy(unlink, null, async () => {
      await engine.tgDisconnect();
      showToast(t('Telegram відключено'));
      openDialog?.close();
      await showSettings();
    }));
    return group('telegram', 'Telegram', hint, h('div', { class: 'row settings-linked' }, h('span', { class: 'success' }, t('✓ Підключено')), unlink));
  }
  const link = button(t('Підключити Telegram'), 'tg-link', true);
  link.addEventListener('click', () => void runBusy(link, null, async () => {
    const dialog = openDialog;
    const { code, url } = await engine.tgLink();
    await engine.openExternal(url);
    link.textContent = t('Натисніть «Start» у боті…');
    for (let i = 0; i < TG_POLL_TRIES; i++) {
      await new Promise((resolve) => setTimeout(resolve, TG_POLL_MS));
      if (!dialog || !dialog.root.isConnected) return;
      if ((await engine.tgConfirm(code)).linked) {
        showToast(t('Telegram підключено'));
        dialog.close();
        await showSettings();
        return;
      }
    }
    throw new Error(t('Бот не отримав підтвердження. Спробуйте ще раз.'));
  }));
  return group('telegram', 'Telegram', hint, link);
}

/// A wide dialog asking for the application password: the optional warning, the field, an error
/// line and one button; `action` runs with the password and the dialog.
export function passwordPrompt(title: string, label: string, action: (password: string, dialog: ModalHandle) => Promise<void>, warning?: string): ModalHandle {
  const password = passwordInput('current-password', 'password');
  const error = errorLine();
  const submit = primaryButton(label);
  const form = h('form', { class: 'form', novalidate: true },
    warning && h('p', { class: 'warning' }, warning),
    field(t('Пароль'), password), error, h('div', { class: 'actions' }, submit));
  const dialog = openModal(title, form, { wide: true });
  onSubmit(form, submit, error, () => action(password.value, dialog));
  return dialog;
}

const numberedWords = (phrase: string): HTMLElement =>
  h('ol', { class: 'seed-words' }, phrase.split(' ').map((word, i) =>
    h('li', null, h('span', { class: 'n' }, String(i + 1)), h('span', { class: 'w' }, word))));

function showSeed(wallet: SettingsWallet): void {
  const prompt = passwordPrompt(t('Показати сід-фразу'), t('Показати'), async (password, dialog) => {
    const seed = await engine.decryptSeed(wallet.id, password);
    const copy = h('button', { type: 'button', 'data-action': 'copy-seed' }, t('⧉ Копіювати сід-фразу'));
    copy.addEventListener('click', () => void copySeedPhrase(seed.mnemonic));
    dialog.setBody(
      h('p', { class: 'warning' }, t('Нікому не показуйте ці слова. Хто їх знає, той розпоряджається коштами.')),
      numberedWords(seed.mnemonic),
      h('div', { class: 'actions' }, copy),
      seed.hasPassphrase && h('p', { class: 'hint' }, t('Також використовується парольна фраза BIP39.')));
  });
  prompt.root.dataset['dialog'] = 'show-seed';
}

function removeWallet(wallet: SettingsWallet): void {
  let warning = wallet.kind === 'hot'
    ? t('Гаманець буде видалено з цього комп\'ютера. Кошти залишаться в мережі, але повернути доступ можна буде лише із записаної сід-фрази.')
    : undefined;
  for (const more of wallet.removalWarnings) warning = warning ? `${warning} ${more}` : more;
  const prompt = passwordPrompt(t('Видалити «{0}»?', wallet.name), t('Видалити'), async (password, dialog) => {
    await engine.removeWalletFromApp(wallet.id, password);
    dialog.close();
    await renderRoute();
  }, warning);
  prompt.root.dataset['dialog'] = 'remove-wallet';
}

function changePasswordDialog(): void {
  const current = passwordInput('current-password', 'current');
  const next = passwordInput('new-password', 'new');
  const repeat = passwordInput('new-password', 'repeat');
  const error = errorLine();
  const submit = primaryButton(t('Змінити'));
  const form = h('form', { class: 'form', novalidate: true },
    field(t('Поточний пароль'), current),
    field(t('Новий пароль'), next, t('щонайменше 8 символів')),
    field(t('Повторіть новий'), repeat),
    error, h('div', { class: 'actions' }, submit));
  const dialog = openModal(t('Змінити пароль'), form);
  dialog.root.dataset['dialog'] = 'change-password';
  onSubmit(form, submit, error, async () => {
    if (next.value !== repeat.value) throw new Error(t('Паролі не збігаються'));
    // Each re-encrypted seed or check key moves the button's label on.
    const stop = engine.onEngineEvent('progress', (p) => {
      if (submit.isConnected && submit.disabled) submit.textContent = p.text;
    });
    try {
      await engine.changeAppPassword(current.value, next.value);
    } finally {
      stop();
    }
    dialog.close();
    showToast(t('Пароль змінено'));
  });
}

function dailyLimitDialog(view: SettingsView): void {
  const amount = h('input', { type: 'text', name: 'limit', inputmode: 'decimal', required: true, placeholder: '500', autocomplete: 'off',
    value: view.dailyLimitUsd > 0 ? String(view.dailyLimitUsd) : '' });
  const currentCode = view.hasLimitCode ? passwordInput('current-password', 'currentCode') : null;
  const code = passwordInput('new-password', 'code');
  code.required = !view.hasLimitCode;
  const error = errorLine();
  const submit = primaryButton(t('Зберегти'));
  const form = h('form', { class: 'form', novalidate: true },
    h('p', null,
      t('Скільки доларів можна надіслати з гарячих гаманців за 24 години без додаткового коду. Понад ліміт гаманець попросить'), ' ',
      h('b', null, t('код ліміту')),
      t(': це окремий секрет, не пароль.'), ' ',
      t('Тримайте його окремо (на папері, у близької людини), тож навіть той, хто підгледів пароль або заволодів комп\'ютером, не зможе швидко вивести все.')),
    h('p', { class: 'hint' }, t('За останні 24 год надіслано: {0}. Стейкінг і відкликання дозволів у ліміт не рахуються. Коли буде готовий пристрій ESP32, суми понад ліміт підписуватиме він.', formatUsd(view.spentLast24h))),
    field(t('Ліміт, $ (0 — вимкнути)'), amount),
    currentCode && field(t('Поточний код ліміту'), currentCode),
    field(view.hasLimitCode ? t('Новий код (порожньо — лишити той самий)') : t('Код ліміту (щонайменше 6 символів)'), code),
    error, h('div', { class: 'actions' }, submit));
  const dialog = openModal(t('Денний ліміт гарячого гаманця'), form);
  dialog.root.dataset['dialog'] = 'daily-limit';
  onSubmit(form, submit, error, async () => {
    const text = amount.value.trim().replace(',', '.');
    const limit = text === '' ? NaN : Number(text);
    if (!Number.isFinite(limit)) throw new Error(t('Невірна сума'));
    // Without a code yet, a limit above 0 passes the empty field on: the length rule refuses it.
    const newCode = code.value !== '' || (!view.hasLimitCode && limit > 0) ? code.value : undefined;
    await engine.setDailyLimit(limit, newCode, currentCode ? currentCode.value : undefined);
    dialog.close();
    showToast(limit > 0 ? t('Ліміт {0} на добу', formatUsd(limit)) : t('Ліміт вимкнено'));
  });
}

function duressDialog(on: boolean): void {
  const intro = h('p', null,
    t('Якщо вас змусять відкрити гаманець, введіть замість звичайного'), ' ',
    h('b', null, t('пароль під примусом')),
    t('. Додаток відкриється як зазвичай, але покаже лише гаманець-приманку з невеликою сумою. Справжні гаманці не буде видно, і ніщо на екрані не підкаже, що вони є.'));
  const error = errorLine();
  if (on) {
    const main = passwordInput('current-password', 'mainPassword');
    const submit = primaryButton(t('Вимкнути'));
    const form = h('form', { class: 'form', novalidate: true },
      h('p', { class: 'success' }, t('✓ Пароль під примусом налаштовано.')),
      field(t('Основний пароль, щоб вимкнути'), main), error, h('div', { class: 'actions' }, submit));
    const dialog = openModal(t('Пароль під примусом'), h('div', { class: 'form' }, intro, form), { wide: true });
    dialog.root.dataset['dialog'] = 'duress';
    onSubmit(form, submit, error, async () => {
      await engine.removeDuress(main.value);
      dialog.close();
      showToast(t('Вимкнено'));
    });
    return;
  }
  const main = passwordInput('current-password', 'mainPassword');
  const duress = passwordInput('new-password', 'duressPassword');
  const decoy = h('select', { name: 'decoy', 'aria-label': t('Гаманець-приманка') },
    h('option', { value: 'new' }, t('Створити новий (12 слів)')),
    h('option', { value: 'import' }, t('Імпортувати свою сід-фразу')));
  const phrase = h('textarea', { name: 'decoyPhrase', rows: 3, autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false' });
  const phraseField = field(t('Сід-фраза приманки'), phrase);
  phraseField.hidden = true;
  decoy.addEventListener('change', () => {
    phraseField.hidden = decoy.value !== 'import';
  });
  const submit = primaryButton(t('Увімкнути'));
  const form = h('form', { class: 'form', novalidate: true },
    field(t('Основний пароль'), main),
    field(t('Пароль під примусом (інший, щонайменше 8 символів)'), duress),
    field(t('Гаманець-приманка'), decoy),
    phraseField,
    error, h('div', { class: 'actions' }, submit));
  const dialog = openModal(t('Пароль під примусом'), h('div', { class: 'form' }, intro, form), { wide: true });
  dialog.root.dataset['dialog'] = 'duress';
  onSubmit(form, submit, error, async () => {
    const imported = decoy.value === 'import';
    let given: string | undefined;
    if (imported) {
      given = await engine.normalizeMnemonic(phrase.value);
      if (!(await engine.isValidMnemonic(given))) throw new Error(t('Сід-фраза невірна'));
    }
    const made = await engine.setupDuress(main.value, duress.value, given);
    dialog.setBody(
      h('p', { class: 'success' }, t('✓ Увімкнено.')),
      !imported && h('p', { class: 'warning' }, t('Запишіть сід-фразу приманки: вона знадобиться, щоб забрати з неї кошти.')),
      !imported && numberedWords(made.phrase),
      made.tronAddress && h('p', null, t('Покладіть на приманку невелику суму, щоб вона виглядала справжньою, наприклад кілька USDT на TRON:')),
      made.tronAddress && h('p', { class: 'address', 'data-decoy': 'tron' }, made.tronAddress),
      h('p', { class: 'hint' }, t('Щоб перевірити: заблокуйте додаток і введіть пароль під примусом. Щоб повернутись, заблокуйте ще раз і введіть основний.')));
  });
}
