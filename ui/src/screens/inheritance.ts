// Inheritance: the owner's section (set up, period, turn off), the setup dialog with the heir's
// kit and the spare share, their printing, and the heir's claim from the add-wallet screen.
// The code and the shares live in the open dialog only; the engine keeps the record.

import * as engine from '../engine';
import type { Account, AppStateView, InheritanceKitView, InheritanceStatus } from '../engine';
import { errorMessage, runBusy } from '../shell/busy';
import { h, rich, setChildren } from '../shell/dom';
import { errorLine, field, onSubmit, passwordInput, primaryButton } from '../shell/forms';
import { t, tHtml } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { enhanceSelects } from '../shell/select';
import { showToast } from '../shell/toast';
import { saveHotWalletStep } from './save_wallet';

// A date followed by the sentence's full stop: "2027 р." keeps one.
const beforeStop = (date: string): string => date.replace(/\.$/, '');

/// The print copy goes at the latest after this long, should the print system never answer.
const PRINT_COPY_MAX_MS = 60000;

function numberedWords(share: string, name: string): HTMLOListElement {
  return h('ol', { class: 'seed-words', 'data-words': name },
    share.split(' ').map((word, i) => h('li', null, h('span', { class: 'n' }, String(i + 1)), h('span', { class: 'w' }, word))));
}

/// Prints `block` alone: a copy of it is the only thing the print stylesheet shows, removed
/// when printing ends or after 60 s at the latest.
async function printBlock(block: HTMLElement): Promise<void> {
  const copy = h('div', { class: 'print-copy' });
  copy.appendChild(block.cloneNode(true));
  document.body.appendChild(copy);
  document.body.classList.add('printing');
  const remove = () => {
    copy.remove();
    if (!document.querySelector('.print-copy')) document.body.classList.remove('printing');
  };
  const timer = window.setTimeout(remove, PRINT_COPY_MAX_MS);
  try {
    await engine.printPage();
  } finally {
    window.clearTimeout(timer);
    remove();
  }
}

function printButton(block: HTMLElement): HTMLButtonElement {
  const button = h('button', { type: 'button', class: 'ghost print' }, t('Роздрукувати'));
  button.addEventListener('click', () => void runBusy(button, null, () => printBlock(block)));
  return button;
}

// ---- the owner's section ----

/// Fills `container` with the inheritance section of `account`; `redraw` draws it anew.
export async function drawInheritanceSection(container: HTMLElement, account: Account, options: { heading?: boolean } = {}): Promise<void> {
  const status = await engine.inheritanceStatus(account.id);
  const redraw = () => drawInheritanceSection(container, account, options);
  const section = h('section', { class: 'inheritance', 'data-state': status.kind === 'cold' ? 'cold' : status.record ? 'on' : 'off' },
    options.heading !== false && h('h3', null, t('Спадщина')),
    h('p', { class: 'muted' }, t('Якщо з вами щось станеться, близька людина отримає доступ до гаманця — але тільки після того, як ви довго не відкривали додаток, і ще {0} днів після її запиту. Будь-який вхід у гаманець скасовує запит. Ні спадкоємець, ні сервер поодинці відкрити гаманець не можуть.', status.claimWaitDays)),
    sectionBody(status, account, redraw));
  setChildren(container, section);
  enhanceSelects(section);
}

function sectionBody(status: InheritanceStatus, account: Account, redraw: () => Promise<void>): HTMLElement {
  if (status.kind === 'cold') return h('p', null, t('Доступно для гарячих гаманців.'));
  const record = status.record;
  if (!record) {
    const setup = h('button', { type: 'button', class: 'primary setup-inheritance' }, t('Налаштувати спадщину'));
    setup.addEventListener('click', () => setupInheritanceFlow(account, status, redraw));
    return h('div', { class: 'actions start' }, setup);
  }
  const period = h('select', { name: 'days', 'aria-label': t('Строк неактивності: {0} днів.', record.days) },
    status.choices.map((days) => h('option', { value: String(days), selected: days === record.days }, t('{0} днів', days))));
  period.addEventListener('change', () => {
    const days = Number(period.value);
    void (async () => {
      try {
        await engine.changeInheritancePeriod(account.id, days);
        showToast(t('Строк змінено: {0} днів', days));
      } catch (e) {
        showToast(errorMessage(e), 'err');
      }
      await redraw();
    })().catch((e: unknown) => console.error(e));
  });
  const off = h('button', { type: 'button', class: 'danger turn-off' }, t('Вимкнути'));
  off.addEventListener('click', () => confirmTurnOff(account, redraw));
  return h('div', { class: 'inheritance-on' },
    h('p', null, h('b', null, t('Увімкнено для «{0}»', status.name))),
    h('p', null, t('Строк неактивності: {0} днів.', record.days)),
    record.openAtText && h('p', { class: 'open-at' }, t('Якщо не заходити, найраніше відкриється: {0}.', beforeStop(record.openAtText))),
    h('p', { class: 'muted' }, status.telegramLinked
      ? t('Нагадування й запити спадкоємця приходять у Telegram.')
      : t('Підключіть Telegram у налаштуваннях, щоб отримувати нагадування і відповідати «Я живий» з бота.')),
    record.pingError && h('p', { class: 'warning ping-error' }, t('Сервер не відповів: {0}', record.pingError)),
    h('div', { class: 'row' }, period, off));
}

function confirmTurnOff(account: Account, redraw: () => Promise<void>): void {
  const yes = h('button', { type: 'button', class: 'danger confirm-off' }, t('Вимкнути'));
  const no = h('button', { type: 'button', class: 'ghost' }, t('Скасувати'));
  const dialog = openModal(t('Спадщина'), h('div', { class: 'form' },
    h('p', null, t('Вимкнути спадщину? Серверну частину буде видалено, і набір спадкоємця більше не відкриє гаманець без запасної частини.')),
    h('div', { class: 'actions' }, no, yes)));
  no.addEventListener('click', () => dialog.close());
  yes.addEventListener('click', () => {
    void runBusy(yes, null, async () => {
      try {
        await engine.turnOffInheritance(account.id);
      } finally {
        dialog.close();
      }
      showToast(t('Спадщину вимкнено'));
      await redraw();
    });
  });
}

/// The inheritance section in a dialog of its own (from the account menu).
export function inheritanceDialog(account: Account): void {
  const container = h('div', { class: 'inheritance-dialog' });
  openModal(t('Спадщина'), container, { wide: true });
  void drawInheritanceSection(container, account, { heading: false }).catch((e: unknown) => showToast(errorMessage(e), 'err'));
}

// ---- setting up ----

function setupInheritanceFlow(account: Account, status: InheritanceStatus, redraw: () => Promise<void>): void {
  const days = h('select', { name: 'days' },
    status.choices.map((d) => h('option', { value: String(d), selected: d === status.defaultDays }, t('{0} днів', d))));
  const password = passwordInput('current-password', 'password');
  const error = errorLine();
  const create = primaryButton(t('Створити набір спадкоємця'));
  const form = h('form', { class: 'form', novalidate: true },
    h('p', null, rich(tHtml('Сід-фраза ділиться на <b>3 частини</b> (SLIP-39), будь-які <b>2</b> відновлюють гаманець:'))),
    h('ol', { class: 'steps' },
      h('li', null, rich(tHtml('<b>Набір спадкоємця</b> — код і слова. Роздрукуйте й віддайте близькій людині.'))),
      h('li', null, rich(tHtml('<b>Серверна частина</b> — зашифрована ключем із коду спадкоємця. Сервер не може її прочитати й віддає лише тоді, коли ви довго не заходили в гаманець.'))),
      h('li', null, rich(tHtml('<b>Запасна частина</b> — другій довіреній людині, нотаріусу чи в банківську комірку. Спадкоємець відновить гаманець з нею навіть без сервера.')))),
    field(t('Відкрити спадкоємцю, якщо я не заходжу в гаманець'), days,
      t('Плюс {0} днів після запиту спадкоємця: за цей час будь-який ваш вхід у гаманець чи кнопка «Я живий» у Telegram скасовують запит. Якщо зберігаєте гаманець «у шухляді», обирайте довший строк.', status.claimWaitDays)),
    field(t('Пароль додатка'), password),
    error,
    h('div', { class: 'actions' }, create));
  const dialog = openModal(t('Спадщина'), form, { wide: true });
  onSubmit(form, create, error, async () => {
    const kit = await engine.setupInheritance(account.id, password.value, Number(days.value));
    password.value = '';
    // The arrangement exists from here on, however the dialog is left.
    dialog.onClosed(() => void redraw().catch((e: unknown) => console.error(e)));
    kitPage(dialog, kit);
  });
}

function kitPage(dialog: ModalHandle, kit: InheritanceKitView): void {
  const block = h('div', { class: 'kit-block', 'data-kit': 'heir' },
    h('h3', null, t('Набір спадкоємця')),
    h('p', null, t('Запишіть або роздрукуйте й віддайте спадкоємцю. Сам по собі набір гаманця не відкриває.')),
    h('p', null, rich(tHtml('<b>Що робити спадкоємцю:</b> встановити Quarnel → «Додати гаманець» → «Отримати спадщину» → ввести код і слова. Доступ відкриється, якщо власник не заходив у гаманець <b>{0} днів</b> і не відгукнувся протягом {1} днів після запиту.', kit.record.days, kit.claimWaitDays))),
    h('p', { class: 'field-label' }, t('Код спадщини')),
    h('p', { class: 'inheritance-code' }, kit.code),
    h('p', { class: 'field-label' }, t('Слова спадкоємця')),
    numberedWords(kit.heirShare, 'heir'));
  const next = h('button', { type: 'button', class: 'primary kit-next' }, t('Далі: запасна частина'));
  next.addEventListener('click', () => sparePage(dialog, kit));
  dialog.setBody(block, h('div', { class: 'actions' }, printButton(block), next));
}

function sparePage(dialog: ModalHandle, kit: InheritanceKitView): void {
  const block = h('div', { class: 'kit-block', 'data-kit': 'spare' },
    h('h3', null, t('Запасна частина')),
    h('p', null, t('Віддайте другій довіреній людині або покладіть у банківську комірку — окремо від набору спадкоємця. Разом із ним вона відновлює гаманець навіть без сервера. Одна, без набору, вона нічого не відкриває.')),
    numberedWords(kit.spareShare, 'spare'));
  const done = h('button', { type: 'button', class: 'primary kit-done' }, t('Готово'));
  done.addEventListener('click', () => {
    dialog.close();
    showToast(t('Спадщину налаштовано'));
  });
  dialog.setBody(block, h('div', { class: 'actions' }, printButton(block), done));
}

// ---- the heir's side ----

/// The add-wallet choice: the code and the words, the claim at the service, then the common
/// save step once the share is released.
export function claimInheritanceFlow(view: AppStateView): void {
  const code = h('input', { type: 'text', name: 'code', placeholder: 'XXXX-XXXX-…', autocomplete: 'off', autocapitalize: 'characters', autocorrect: 'off', spellcheck: 'false' });
  const words = h('textarea', { name: 'words', rows: 4, autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false' });
  const info = h('div', { class: 'info-box claim-waiting', role: 'status', hidden: true });
  const error = errorLine();
  const check = primaryButton(t('Перевірити'));
  const form = h('form', { class: 'form', novalidate: true },
    h('p', null, t('Введіть код спадщини і слова з набору, який вам передав власник гаманця.')),
    field(t('Код спадщини'), code),
    field(t('Слова спадкоємця (20 або 33)'), words),
    info, error, h('div', { class: 'actions' }, check));
  const dialog = openModal(t('Отримати спадщину'), form, { wide: true });
  onSubmit(form, check, error, async () => {
    info.hidden = true;
    const answer = await engine.claimInheritance(code.value, words.value);
    if (answer.status === 'waiting') {
      setChildren(info, rich(tHtml('<b>Запит прийнято.</b> Власник отримає повідомлення. Якщо він не відгукнеться, доступ відкриється <b>{0}</b>. Поверніться сюди після цієї дати з тим самим кодом і словами.', beforeStop(answer.openAtText))));
      info.hidden = false;
      return;
    }
    saveHotWalletStep(dialog, view, answer.phrase, answer.passphrase);
  });
}
