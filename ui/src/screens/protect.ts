// The protection page: the token approvals with their revocation, the security log of the
// outside-transfer monitor, the sections other protection features add, and the address book
// with its editor.

import * as engine from '../engine';
import type { Account, AppStateView, ApprovalRecord, ApprovalsView, BookEntry, ChainDisplay, ChainKey, SecurityEvent } from '../engine';
import { runBusy } from '../shell/busy';
import { h, setChildren, type Child } from '../shell/dom';
import { errorLine, field, onSubmit, primaryButton } from '../shell/forms';
import { formatAmount, shortenMiddle } from '../shell/formats';
import { t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { highlightAddress, reviewAndSign, showSent } from '../shell/review';
import { enhanceSelects } from '../shell/select';
import { showToast } from '../shell/toast';
import { formatTxTime } from './history';
import { showSend } from './send';

/// A section another protection feature draws on this page, between the log and the book
/// (the vault, the inheritance); null hides it.
export type ProtectSection = (view: AppStateView, account: Account) => Promise<HTMLElement | null>;
export const protectSections: ProtectSection[] = [];

// What the page on screen shows; events that arrive later redraw its parts.
let shown: { view: AppStateView; account: Account; approvals: HTMLElement; log: HTMLElement; displays: Map<ChainKey, ChainDisplay> } | null = null;
let listening = false;

const isShown = (): boolean => shown !== null && shown.approvals.isConnected;

function listen(): void {
  if (listening) return;
  listening = true;
  engine.onEngineEvent('approvals', (payload) => {
    if (!isShown()) return;
    if ('stale' in payload) void loadApprovals(false);
    else drawApprovals(payload);
  });
  engine.onEngineEvent('security', () => {
    if (isShown()) void drawLog().catch(console.error);
  });
}

function dot(displays: Map<ChainKey, ChainDisplay>, chain: ChainKey): HTMLElement {
  const el = h('span', { class: 'net-dot', 'data-chain': chain, 'aria-hidden': 'true' });
  el.style.background = displays.get(chain)?.colour ?? 'var(--muted)';
  return el;
}

function approvalRow(a: ApprovalRecord, displays: Map<ChainKey, ChainDisplay>): HTMLElement {
  const revoke = h('button', { type: 'button', class: 'revoke-button', 'data-action': 'revoke' }, t('Відкликати'));
  revoke.addEventListener('click', () => showRevoke(a, () => void loadApprovals(true)));
  return h('div', { class: 'approval-row', 'data-chain': a.chain, 'data-token': a.token, 'data-spender': a.spender },
    dot(displays, a.chain),
    h('span', { class: 'approval-main' },
      h('span', null, h('b', null, a.symbol), ' ', h('span', { class: 'muted' }, displays.get(a.chain)?.name ?? a.chain)),
      h('span', { class: 'muted approval-spender' }, t('може списувати:'), ' ',
        h('b', null, a.spenderName ?? t('невідомий контракт')), ' ', h('code', null, shortenMiddle(a.spender, 6)))),
    a.unlimited
      ? h('span', { class: 'badge danger', 'data-unlimited': '' }, t('без ліміту'))
      : h('span', { class: 'approval-amount' }, `${formatAmount(a.amount, a.decimals, 4)} ${a.symbol}`),
    revoke);
}

function drawApprovals(view: ApprovalsView | 'loading'): void {
  if (!shown) return;
  const { approvals, displays } = shown;
  if (view === 'loading') {
    setChildren(approvals, [0, 1].map(() => h('div', { class: 'approval-row placeholder', 'aria-hidden': 'true' }, h('span', { class: 'shimmer' }))));
    approvals.setAttribute('aria-busy', 'true');
    return;
  }
  approvals.removeAttribute('aria-busy');
  const sorted = [...view.list.filter((a) => a.unlimited), ...view.list.filter((a) => !a.unlimited)];
  setChildren(approvals,
    sorted.length ? sorted.map((a) => approvalRow(a, displays)) : h('div', { class: 'empty-line ok' }, t('✓ Активних дозволів не знайдено')),
    view.errors.map((e) => h('div', { class: 'error-line chain-error' }, e)),
    view.indexerDown ? h('div', { class: 'hint bsc-hint' }, t('BNB Chain зараз перевіряється лише для відомих обмінників (PancakeSwap, 1inch, Uniswap…).')) : null);
}

async function loadApprovals(force: boolean): Promise<void> {
  drawApprovals('loading');
  const account = shown?.account.id;
  try {
    const view = await engine.loadApprovals(force);
    if (isShown() && shown?.account.id === account && view.walletId === account) drawApprovals(view);
  } catch (e) {
    if (isShown() && shown) setChildren(shown.approvals, h('div', { class: 'error-line' }, e instanceof Error ? e.message : String(e)));
  }
}

function eventRow(event: SecurityEvent): HTMLElement {
  const icon = event.kind === 'foreign' ? '🚨' : event.kind === 'approval' ? '⚠️' : '⏳';
  let open: Child = null;
  if (event.explorer) {
    const url = event.explorer;
    const button = h('button', { type: 'button', class: 'open-button' }, t('Відкрити'));
    button.addEventListener('click', () => void engine.openExternal(url).catch(console.error));
    open = button;
  }
  return h('div', { class: `event-row ${event.kind}`, 'data-kind': event.kind, 'data-txid': event.txid ?? '' },
    h('span', { class: 'event-icon', 'aria-hidden': 'true' }, icon),
    h('span', { class: 'event-main' }, h('span', null, event.text), h('span', { class: 'muted' }, formatTxTime(event.t))),
    open);
}

async function drawLog(): Promise<void> {
  if (!shown) return;
  const log = shown.log;
  const events = await engine.securityLog();
  setChildren(log, events.length ? events.map(eventRow) : h('div', { class: 'empty-line ok' }, t('✓ Подій немає')));
}

function bookRow(entry: BookEntry, view: AppStateView, displays: Map<ChainKey, ChainDisplay>, after: () => void): HTMLElement {
  const send = h('button', { type: 'button', 'data-action': 'send' }, t('↑ Надіслати'));
  send.addEventListener('click', () => void showSend(view, entry.chain, 0, entry.address).catch(console.error));
  const change = h('button', { type: 'button', 'data-action': 'edit' }, t('Змінити'));
  change.addEventListener('click', () => void editBookEntry(entry, after).catch(console.error));
  return h('div', { class: 'book-row', 'data-id': entry.id, 'data-chain': entry.chain },
    dot(displays, entry.chain),
    h('span', { class: 'book-main' },
      h('span', null, h('b', null, entry.name), ' ', h('span', { class: 'muted' }, displays.get(entry.chain)?.name ?? entry.chain)),
      h('code', { class: 'book-address' }, highlightAddress(entry.address))),
    h('span', { class: 'book-actions' }, send, change));
}

/// The revocation of one approval: the plan, the shared review, the result; `after` runs
/// 15 s after the broadcast, once the list may show the change.
export function showRevoke(approval: ApprovalRecord, after: () => void): void {
  const dialog = openModal(t('Відкликати дозвіл'), h('div', { class: 'hint' }, t('Готуємо транзакцію…')), { wide: true });
  void (async () => {
    try {
      const { id } = await engine.prepareRevoke(approval);
      const reviewed = await engine.reviewPlan(id);
      reviewAndSign(dialog, reviewed, {
        onSent: (sent) => {
          showSent(dialog, approval.chain, sent, {
            title: t('Дозвіл відкликано'),
            hint: t('Зміни буде видно після підтвердження в мережі (кілька секунд — хвилина).'),
          });
          // The engine loads the list again after 15 s and announces it.
          void engine.reloadApprovalsLater().catch(() => window.setTimeout(after, 15000));
        },
      });
    } catch (e) {
      dialog.setBody(h('div', { class: 'error-line' }, e instanceof Error ? e.message : String(e)));
    }
  })();
}

/// The address-book editor for an entry, or for a new one; `after` runs once it was saved or
/// removed.
export async function editBookEntry(entry: BookEntry | null, after: () => void): Promise<ModalHandle> {
  const [displays, exchanges] = await Promise.all([engine.chainDisplay(), engine.exchangeTable()]);
  const name = h('input', {
    type: 'text', name: 'name', required: true, maxLength: 40, value: entry?.name ?? '',
    placeholder: t('Напр.: Binance, Мама, Ledger'), autocomplete: 'off',
  });
  const chain = h('select', { name: 'chain' },
    displays.map((d) => h('option', { value: d.key, selected: d.key === (entry?.chain ?? 'tron') },
      d.standard ? `${d.name} (${d.standard})` : d.name)));
  const address = h('input', {
    type: 'text', name: 'address', required: true, value: entry?.address ?? '',
    autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false',
  });
  const exchange = h('select', { name: 'exchange' },
    h('option', { value: '' }, t('Ні')),
    exchanges.map((x) => h('option', { value: x.key, selected: x.key === entry?.exchange }, x.name)));
  const error = errorLine();
  const save = primaryButton(t('Зберегти'));
  const remove = entry ? h('button', { type: 'button', class: 'danger', 'data-action': 'delete' }, t('Видалити')) : null;
  const form = h('form', { class: 'form book-form', novalidate: true },
    field(t('Назва'), name),
    field(t('Мережа'), chain),
    field(t('Адреса'), address),
    field(t('Це адреса депозиту біржі?'), exchange),
    error,
    h('div', { class: 'actions' }, remove, save));
  const dialog = openModal(entry ? t('Змінити запис') : t('Нова адреса'), form);
  enhanceSelects(form);
  onSubmit(form, save, error, async () => {
    await engine.saveBookEntry({
      ...(entry ? { id: entry.id } : {}),
      name: name.value,
      chain: chain.value as ChainKey,
      address: address.value.trim(),
      ...(exchange.value ? { exchange: exchange.value } : {}),
    });
    showToast(t('Збережено'));
    dialog.close();
    after();
  });
  remove?.addEventListener('click', () => void runBusy(remove, error, async () => {
    await engine.removeBookEntry(entry?.id ?? '');
    dialog.close();
    after();
  }));
  return dialog;
}

/// Draws the protection page into `area`.
export async function showProtectPage(view: AppStateView, account: Account, area: HTMLElement): Promise<void> {
  listen();
  const displays = new Map((await engine.chainDisplay()).map((d) => [d.key, d] as const));
  const book = await engine.addressBook();
  const sections = (await Promise.all(protectSections.map((draw) => draw(view, account).catch((e: unknown) => {
    console.error(e);
    return null;
  })))).filter((s): s is HTMLElement => s !== null);
  if (!area.isConnected) return;

  const redraw = () => void showProtectPage(view, account, area).catch(console.error);
  const refresh = h('button', { type: 'button', class: 'round', title: t('Перевірити знову'), 'aria-label': t('Перевірити знову'), 'data-action': 'refresh-approvals' }, '⟳');
  refresh.addEventListener('click', () => void runBusy(refresh, null, () => loadApprovals(true)));
  const add = h('button', { type: 'button', 'data-action': 'add-book' }, t('＋ Додати'));
  add.addEventListener('click', () => void editBookEntry(null, redraw).catch(console.error));
  const watch = h('input', { type: 'checkbox', name: 'watchOut', checked: view.settings.watchOut !== false });
  watch.addEventListener('change', () => {
    const on = watch.checked;
    watch.disabled = true;
    void engine.saveSettings({ watchOut: on }).then(() => showToast(t('Збережено')), (e: unknown) => {
      watch.checked = !on;
      showToast(e instanceof Error ? e.message : String(e), 'err');
    }).finally(() => {
      watch.disabled = false;
    });
  });
  const approvals = h('div', { class: 'approval-list' });
  const log = h('div', { class: 'event-list' });

  setChildren(area, h('div', { class: 'protect-page' },
    h('section', { class: 'card approvals' },
      h('div', { class: 'card-head' }, h('h2', null, t('Дозволи на списання токенів')), refresh),
      h('p', { class: 'hint' }, t('Коли ви користуєтесь обмінником чи DeFi, контракт отримує право списувати ваші токени. Забуті «безлімітні» дозволи — головна причина крадіжок: якщо контракт зламають, він спише все. Відкликайте те, чим уже не користуєтесь.')),
      approvals),
    h('section', { class: 'card security-log' },
      h('div', { class: 'card-head' }, h('h2', null, t('Журнал безпеки'))),
      h('p', { class: 'hint' }, t('Перекази, яких не робив цей додаток, нові дозволи на ваші токени й запити спадкоємця. Поки додаток відкритий, він перевіряє це кожні кілька хвилин; коли закритий — стежить бот у Telegram (підключається в налаштуваннях).')),
      h('label', { class: 'check watch-switch' }, watch,
        h('span', null, t("Тривога, якщо з гаманця пішов переказ не з цього додатка або з'явився новий дозвіл на токени"))),
      log),
    sections,
    h('section', { class: 'card address-book' },
      h('div', { class: 'card-head' }, h('h2', null, t('Адресна книга')), add),
      h('p', { class: 'hint' }, t('Адреси з книги та ті, куди ви вже надсилали, вважаються перевіреними. Якщо при відправці адреса лише схожа на одну з них, гаманець зупинить вас червоним попередженням.')),
      h('div', { class: 'book-list' },
        book.length ? book.map((entry) => bookRow(entry, view, displays, redraw))
          : h('div', { class: 'empty-line' }, t('Книга порожня. Додайте адреси, на які надсилаєте регулярно: біржі, друзі, свої інші гаманці.'))))));
  shown = { view, account, approvals, log, displays };
  await Promise.all([drawLog(), loadApprovals(false)]);
}
