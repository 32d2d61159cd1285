// The Bitcoin vault page: turning the vault on with a recovery phrase, deposits through the shared
// review step, withdrawals in two steps, the sweep with the recovery phrase and turning it off.
// The engine keeps the record, the statuses and every key; this page draws and asks.

import * as engine from '../engine';
import type { Account, AppStateView, VaultDeposit, VaultStatus } from '../engine';
import { errorMessage, runBusy } from '../shell/busy';
import { copyToClipboard } from '../shell/clipboard';
import { h, type Child } from '../shell/dom';
import { errorLine, field, onSubmit, passwordInput, primaryButton, wordInput } from '../shell/forms';
import { formatUnits } from '../shell/formats';
import { currentLocale, t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { reviewAndSign } from '../shell/review';
import { showToast } from '../shell/toast';
import { checkPositions } from './create_wallet';
import { settingsHooks } from './settings_hooks';

const DELAYS: readonly { blocks: number; label: string }[] = [
  { blocks: 36, label: '≈ 6 годин' },
  { blocks: 144, label: '≈ 1 доба' },
  { blocks: 432, label: '≈ 3 доби' },
  { blocks: 1008, label: '≈ 7 днів' },
];

const btc = (satoshi: string): string => formatUnits(satoshi, 8);
const ends = (text: string, n: number): string => (text.length > 2 * n + 3 ? `${text.slice(0, n)}…${text.slice(-n)}` : text);

function badge(status: VaultStatus | null): HTMLElement {
  const text = (): string => {
    if (!status) return '…';
    switch (status.kind) {
      case 'missing':
        return t('транзакцію не знайдено');
      case 'vaulted':
        return status.confirmed ? t('у сейфі') : t('у сейфі (чекає підтвердження)');
      case 'unvaulting':
        return t('виводиться: ще ≈ {0} год ({1} бл.)', Math.max(1, Math.round(status.left / 6)), status.left);
      case 'ready':
        return t('можна завершити вивід');
      case 'done':
        return t('виведено');
      case 'cancelled':
        return t('забрано на резервну адресу');
      case 'error':
        return '?';
    }
  };
  return h('span', {
    class: `badge vault-${status?.kind ?? 'unknown'}`,
    'data-status': status?.kind ?? 'unknown',
    title: status?.kind === 'error' ? status.msg : false,
  }, text());
}

/// The vault page.
export async function drawVaultPage(view: AppStateView, account: Account, area: HTMLElement): Promise<void> {
  const redraw = (): Promise<void> => drawVaultPage(view, account, area);
  let state = await engine.vaultView();
  if (state.vault?.needsRefresh) {
    try {
      await engine.refreshVaults();
    } catch (e) {
      console.error(e);
    }
    state = await engine.vaultView();
  }
  const vault = state.vault;
  if (!vault) {
    const on = h('button', { type: 'button', class: 'primary', 'data-action': 'vault-setup' }, t('Увімкнути сейф'));
    on.addEventListener('click', () => setupFlow(redraw));
    area.replaceChildren(h('section', { class: 'vault-page' },
      h('h2', null, t('Сейф BTC')),
      h('p', null, t('Сейф BTC з відкликанням: вивід лише із затримкою, яку можна скасувати резервною фразою')),
      h('div', { class: 'actions' }, on)));
    return;
  }
  const refresh = h('button', { type: 'button', class: 'ghost icon', title: t('Перевірити знову'), 'aria-label': t('Перевірити знову'), 'data-action': 'vault-refresh' }, '⟳');
  refresh.addEventListener('click', () => void runBusy(refresh, null, async () => {
    await engine.refreshVaults();
    await redraw();
  }));
  const deposit = h('button', { type: 'button', class: 'primary', 'data-action': 'vault-deposit' }, t('Покласти в сейф'));
  deposit.addEventListener('click', () => depositFlow(redraw, vault.delayLabel));
  const rows = vault.deposits.map((d) => depositRow(d, account, redraw));
  const sweep = vault.anyLive
    ? h('button', { type: 'button', class: 'danger', 'data-action': 'vault-sweep' }, t('Забрати все резервною фразою'))
    : null;
  sweep?.addEventListener('click', () => sweepFlow(redraw));
  const off = h('button', { type: 'button', class: 'ghost', 'data-action': 'vault-off' }, t('Вимкнути сейф'));
  off.addEventListener('click', () => void runBusy(off, null, async () => {
    await turnOffFlow(redraw);
  }));
  area.replaceChildren(h('section', { class: 'vault-page' },
    h('div', { class: 'row vault-head' }, h('h2', null, t('Сейф BTC')), refresh),
    h('p', { class: 'muted' },
      t('Вивід із сейфа чекає {0}; за цей час його можна скасувати резервною фразою.', vault.delayLabel),
      state.mode === 'testnet' ? [' ', t('Тестова мережа — найкраще місце, щоб спробувати.')] : null),
    vault.someoneElse
      ? h('div', { class: 'review-box danger vault-alarm', role: 'alert' },
        t('🚨 Хтось інший почав вивід із сейфа. Якщо це не ви — натисніть «Забрати все резервною фразою» зараз.'))
      : null,
    h('div', { class: 'row vault-total' },
      h('span', { class: 'vault-sum', 'data-total': vault.liveTotal }, `${btc(vault.liveTotal)} BTC`),
      h('span', { class: 'muted' }, t('у сейфі ({0})', state.mode === 'testnet' ? t('тестова мережа') : t('основна мережа'))),
      deposit),
    rows.length
      ? h('div', { class: 'vault-deposits' }, rows)
      : h('p', { class: 'muted vault-empty' }, t('Сейф порожній. Покладіть у нього біткоїни, які не плануєте витрачати найближчим часом.')),
    sweep ? h('div', { class: 'actions' }, sweep) : null,
    h('p', { class: 'muted' }, t('Резервна адреса (сюди підуть біткоїни після скасування):'), ' ',
      h('code', { 'data-recovery': vault.recoveryAddress }, ends(vault.recoveryAddress, 10))),
    h('div', { class: 'actions' }, off)));
}

function depositRow(d: VaultDeposit, account: Account, redraw: () => Promise<void>): HTMLElement {
  const txid = d.txid ?? '';
  const link = h('button', { type: 'button', class: 'link', title: txid }, ends(txid, 6));
  link.addEventListener('click', () => void engine.explorerTxUrl('btc', txid).then(engine.openExternal).catch((e: unknown) => console.error(e)));
  let action: HTMLButtonElement | null = null;
  if (d.action === 'withdraw') {
    action = h('button', { type: 'button', class: 'primary', 'data-action': 'vault-withdraw' }, t('Вивести'));
    action.addEventListener('click', () => withdrawFlow(d, redraw));
  } else if (d.action === 'complete') {
    action = h('button', { type: 'button', class: 'primary', 'data-action': 'vault-complete' }, t('Завершити вивід'));
    action.addEventListener('click', () => completeFlow(d, account, redraw));
  } else if (d.action === 'remove') {
    const remove = h('button', { type: 'button', class: 'ghost', 'data-action': 'vault-remove' }, t('Прибрати'));
    remove.addEventListener('click', () => confirmDialog(t('Прибрати запис? Робіть це, лише якщо транзакція внеску так і не була надіслана.'), async () => {
      await engine.removeDeposit(d.id);
      await redraw();
    }));
    action = remove;
  }
  return h('div', { class: 'vault-deposit', 'data-deposit': d.id },
    h('b', null, `${btc(d.value ?? '0')} BTC`),
    h('span', { class: 'muted' }, new Date(d.createdAt).toLocaleString(currentLocale())),
    h('span', { class: 'muted' }, t('затримка {0}', d.delayLabel)),
    link,
    badge(d.status),
    action);
}

function confirmDialog(question: string, yes: () => Promise<void>): ModalHandle {
  const ok = h('button', { type: 'button', class: 'primary', 'data-action': 'confirm-yes' }, t('Так'));
  const no = h('button', { type: 'button', class: 'ghost' }, t('Скасувати'));
  const error = errorLine();
  const dialog = openModal(t('Сейф BTC'), [h('p', null, question), error, h('div', { class: 'actions' }, no, ok)]);
  no.addEventListener('click', () => dialog.close());
  ok.addEventListener('click', () => void runBusy(ok, error, async () => {
    await yes();
    dialog.close();
  }));
  return dialog;
}

// Asks whether to turn the vault off (the engine refuses first while deposits are live); gives
// whether it was turned off once the question has closed.
async function turnOffFlow(redraw: () => Promise<void>): Promise<boolean> {
  await engine.disableVault(true);
  let off = false;
  const dialog = confirmDialog(t('Вимкнути сейф BTC? Резервна фраза більше не знадобиться.'), async () => {
    const done = await engine.disableVault(false);
    off = true;
    if (done.toast) showToast(done.toast);
    await redraw();
  });
  return new Promise((resolve) => dialog.onClosed(() => resolve(off)));
}

// The settings' vault switch opens the same setup and asks the same question as this page, for
// the current wallet, which the settings show.
settingsHooks.vault = {
  setUp: () => new Promise<void>((resolve) => setupFlow(async () => undefined).onClosed(resolve)),
  turnOff: () => turnOffFlow(async () => undefined),
};

// ---- Turning the vault on ----

function setupFlow(redraw: () => Promise<void>): ModalHandle {
  const dialog = openModal(t('Сейф BTC з відкликанням'), h('p', { class: 'muted' }, '…'), { wide: true });
  const select = h('select', { name: 'delay' },
    DELAYS.map((d) => h('option', { value: String(d.blocks), selected: d.blocks === 144 }, t(d.label))));
  const next = h('button', { type: 'button', class: 'primary', 'data-action': 'vault-next' }, t('Далі: резервна фраза'));
  const error = errorLine();
  next.addEventListener('click', () => void runBusy(next, error, async () => {
    const phrase = await engine.generateMnemonic(12);
    wordsStep(dialog, Number(select.value), phrase.split(' '), redraw);
  }));
  dialog.setBody(
    h('p', null, t('Біткоїни, покладені в сейф, не можна вивести миттєво. Кожен вивід спершу чекає обраний час, і весь цей час його можна скасувати'), ' ',
      h('b', null, t('резервною фразою')), ' ', t('— окремими 12 словами, які зберігаються лише на папері.')),
    h('p', null, t('Якщо хтось украде цей комп\'ютер чи сід-фразу гаманця й спробує вивести біткоїни із сейфа, додаток і бот у Telegram піднімуть тривогу, а ви встигнете забрати все на свою резервну адресу.')),
    h('ul', null,
      h('li', null, t('Працює без серверів і посередників: правила записані в самих біткоїн-адресах.')),
      h('li', null, t('Кожен вивід — дві транзакції (дві комісії мережі) і очікування.')),
      h('li', null, t('Резервну фразу ніде не зберігаємо. Без неї вивід скасувати не вийде, але вивести гроші звичайним шляхом ви зможете.')),
      h('li', null, t('Підключіть Telegram у налаштуваннях: бот попередить про вивід, навіть коли додаток закритий.'))),
    field(t('Затримка виводу'), select, t('Затримка рахується в блоках біткоїна (≈ 10 хв кожен) і змінюється лише для нових внесків.')),
    error,
    h('div', { class: 'actions' }, next));
  return dialog;
}

function wordsStep(dialog: ModalHandle, delay: number, words: string[], redraw: () => Promise<void>): void {
  const list = h('ol', { class: 'seed-words short' },
    words.map((word, i) => h('li', null, h('span', { class: 'n' }, String(i + 1)), h('span', { class: 'w' }, word))));
  const tick = h('input', { type: 'checkbox', name: 'written' });
  const next = h('button', { type: 'button', class: 'primary', disabled: true, 'data-action': 'vault-words-next' }, t('Далі'));
  tick.addEventListener('change', () => (next.disabled = !tick.checked));
  next.addEventListener('click', () => checkStep(dialog, delay, words, redraw));
  dialog.setBody(
    h('p', { class: 'warning' }, t('Це резервна фраза сейфа. Запишіть 12 слів на папері й зберігайте окремо від сід-фрази гаманця (в іншому місці). Хто має обидві — може все. Не фотографуйте й не зберігайте на цьому комп\'ютері.')),
    list,
    h('label', { class: 'check' }, tick, h('span', null, t('Я записав(ла) всі 12 слів'))),
    h('div', { class: 'actions' }, next));
}

function checkStep(dialog: ModalHandle, delay: number, words: string[], redraw: () => Promise<void>): void {
  const positions = checkPositions(words.length);
  const inputs = positions.map((p) => wordInput(`word${p + 1}`));
  const back = h('button', { type: 'button', class: 'ghost' }, t('Назад'));
  back.addEventListener('click', () => wordsStep(dialog, delay, words, redraw));
  const submit = primaryButton(t('Увімкнути сейф'));
  submit.dataset['action'] = 'vault-enable';
  const error = errorLine();
  const form = h('form', { class: 'form' },
    h('p', null, t('Перевіримо, що слова записано правильно.')),
    positions.map((p, i) => field(t('Слово №{0}', p + 1), inputs[i] as HTMLInputElement)),
    error,
    h('div', { class: 'actions' }, back, submit));
  onSubmit(form, submit, error, async () => {
    const wrong = positions.some((p, i) => (inputs[i]?.value ?? '').trim().toLowerCase() !== words[p]);
    if (wrong) throw new Error(t('Слова не збігаються. Перевірте запис.'));
    const done = await engine.setupVault(delay, words.join(' '));
    words.fill('');
    dialog.close();
    showToast(done.toast);
    void engine.registerWatchedAddresses().catch(() => undefined);
    await redraw();
  });
  dialog.setBody(form);
}

// ---- Deposits ----

function depositFlow(redraw: () => Promise<void>, delayLabel: string): void {
  const dialog = openModal(t('Покласти в сейф'), h('p', { class: 'muted' }, '…'));
  const amount = h('input', { type: 'text', name: 'amount', inputMode: 'decimal', placeholder: '0.01', autocomplete: 'off' });
  const all = h('input', { type: 'checkbox', name: 'max' });
  all.addEventListener('change', () => (amount.disabled = all.checked));
  const fee = h('input', { type: 'text', name: 'feeRate', inputMode: 'decimal', autocomplete: 'off' });
  void engine.btcFeeRates().then((r) => (fee.value = String(r.halfHour)), () => (fee.value = '5'));
  const submit = primaryButton(t('Далі'));
  submit.dataset['action'] = 'vault-deposit-next';
  const error = errorLine();
  const form = h('form', { class: 'form' },
    field(t('Сума, BTC'), amount),
    h('label', { class: 'check' }, all, h('span', null, t('Увесь баланс'))),
    field(t('Комісія, сат/vB'), fee),
    h('p', { class: 'muted' }, t('Порада: кладіть у сейф від 0.001 BTC — кожен вивід коштує дві комісії мережі.')),
    error,
    h('div', { class: 'actions' }, submit));
  onSubmit(form, submit, error, async () => {
    const rate = Number(fee.value.replace(',', '.'));
    if (!fee.value.trim() || !Number.isFinite(rate) || rate < 1) throw new Error(t('Вкажіть комісію'));
    const request: { amount?: string; max?: boolean; feeRate: number } = { feeRate: rate };
    if (all.checked) request.max = true;
    else request.amount = await engine.parseAmount(amount.value, 8);
    const made = await engine.createDeposit(request);
    const reviewed = await engine.reviewPlan(made.id, made.options);
    reviewAndSign(dialog, reviewed, {
      back: () => depositFlow(redraw, delayLabel),
      onSent: () => {
        dialog.close();
        showToast(t('Біткоїни йдуть у сейф'));
        void redraw();
      },
    });
  });
  dialog.setBody(form);
}

// ---- Withdrawals ----

function withdrawFlow(d: VaultDeposit, redraw: () => Promise<void>): void {
  const password = passwordInput('current-password', 'password');
  const submit = primaryButton(t('Почати вивід'));
  submit.dataset['action'] = 'vault-start';
  const error = errorLine();
  const form = h('form', { class: 'form' },
    h('p', null, t('Біткоїни ({0} BTC) перейдуть на проміжну адресу сейфа. Завершити вивід на ваш гаманець можна буде через {1} після підтвердження цієї транзакції — повертайтесь сюди й натисніть «Завершити вивід».', btc(d.value ?? '0'), d.delayLabel)),
    h('p', { class: 'muted' }, t('Комісію цієї транзакції обрано заздалегідь при внесенні; беремо найближчу не нижчу за поточну.')),
    field(t('Пароль'), password),
    error,
    h('div', { class: 'actions' }, submit));
  const dialog = openModal(t('Вивести із сейфа'), form);
  onSubmit(form, submit, error, async () => {
    const started = await engine.startUnvault(d.id, password.value);
    password.value = '';
    dialog.close();
    showToast(started.toast);
    await redraw();
  });
}

function completeFlow(d: VaultDeposit, account: Account, redraw: () => Promise<void>): void {
  const cold = account.kind === 'cold';
  const password = passwordInput('current-password', 'password');
  const submit = primaryButton(t('Завершити вивід'));
  submit.dataset['action'] = 'vault-finish';
  const error = errorLine();
  const status = h('p', { class: 'muted', 'aria-live': 'polite' });
  const destination = h('code', null, '…');
  void engine.loadChain('btc').then(
    (s) => (destination.textContent = ends(s.receive, 10)),
    () => undefined);
  const form = h('form', { class: 'form' },
    h('p', null, t('{0} BTC (мінус комісія) прийдуть на ваш гаманець:', btc(d.status?.kind === 'ready' ? d.status.value : d.value ?? '0')), ' ', destination),
    cold ? h('p', { class: 'warning' }, t('Підключіть пристрій: вивід із сейфа треба підтвердити на його екрані (прошивка 0.4.0 або новіша).')) : null,
    field(t('Пароль'), password),
    status,
    error,
    h('div', { class: 'actions' }, submit));
  const dialog = openModal(t('Завершити вивід'), form);
  onSubmit(form, submit, error, async () => {
    status.textContent = cold ? t('Перевірте суму й адресу на екрані пристрою та підтвердьте.') : t('Підписую…');
    try {
      const done = await engine.completeWithdrawal(d.id, password.value);
      password.value = '';
      dialog.close();
      showToast(done.toast);
    } catch (e) {
      status.textContent = '';
      dialog.close();
      showToast(errorMessage(e), 'err');
    }
    await redraw();
  });
}

// ---- The sweep ----

function sweepFlow(redraw: () => Promise<void>): void {
  const phrase = h('textarea', { name: 'phrase', rows: 3, autocomplete: 'off', spellcheck: false });
  const fee = h('input', { type: 'text', name: 'feeRate', inputMode: 'decimal', autocomplete: 'off' });
  void engine.btcFeeRates().then((r) => (fee.value = String(r.fastest)), () => (fee.value = '10'));
  const submit = h('button', { type: 'submit', class: 'danger', 'data-action': 'vault-sweep-go' }, t('Забрати все'));
  const error = errorLine();
  const form = h('form', { class: 'form' },
    h('p', null, t('Усі біткоїни із сейфа — і ті, що лежать, і ті, що зараз виводяться, — підуть на резервну адресу. Розпочатий вивід буде скасовано.')),
    field(t('Резервна фраза сейфа (12 слів)'), phrase),
    field(t('Комісія, сат/vB'), fee),
    error,
    h('div', { class: 'actions' }, submit));
  const dialog = openModal(t('Забрати все резервною фразою'), form);
  onSubmit(form, submit, error, async () => {
    const done = await engine.sweepVault(phrase.value, fee.value);
    phrase.value = '';
    sweptStep(dialog, done, redraw);
  });
}

function sweptStep(dialog: ModalHandle, done: { amount: string; address: string }, redraw: () => Promise<void>): void {
  const copy = h('button', { type: 'button', class: 'ghost' }, t('Копіювати адресу'));
  copy.addEventListener('click', () => void copyToClipboard(done.address).then((ok) => ok && showToast(t('Скопійовано'))));
  const close = h('button', { type: 'button', class: 'primary', 'data-action': 'vault-done' }, t('Готово'));
  close.addEventListener('click', () => {
    dialog.close();
    void redraw();
  });
  const body: Child[] = [
    h('div', { class: 'review-big', 'aria-hidden': 'true' }, '🛡'),
    h('h3', { 'data-swept': done.amount }, t('{0} BTC ідуть на резервну адресу', btc(done.amount))),
    h('p', null, h('code', { class: 'addr' }, done.address)),
    h('p', { class: 'muted' }, t('Щоб користуватися ними, додайте резервну фразу як окремий гаманець: «Додати гаманець → Відновити з сід-фрази». Якщо сід-фразу основного гаманця викрадено, більше ним не користуйтесь.')),
    h('div', { class: 'actions' }, copy, close),
  ];
  dialog.setBody(...body);
}

