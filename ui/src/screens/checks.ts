// The checks page: the wallet's USDT checks with their status, a new check through the shared
// review step, the share view with the link's QR code, and a check's detail with its link, its
// funding and taking it back.

import * as engine from '../engine';
import type { Account, AppStateView, CheckChain, CheckRecord, CheckShare, CheckStatus } from '../engine';
import { runBusy } from '../shell/busy';
import { copyToClipboard } from '../shell/clipboard';
import { h, setChildren } from '../shell/dom';
import { errorLine, field, passwordInput } from '../shell/forms';
import { currentLocale, t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { reviewAndSign } from '../shell/review';
import { showToast } from '../shell/toast';

// The area the page was last drawn in, so that a dialog can redraw it.
let shownArea: { view: AppStateView; account: Account; area: HTMLElement } | null = null;

async function redrawPage(): Promise<void> {
  if (shownArea && shownArea.area.isConnected) await drawChecksPage(shownArea.view, shownArea.account, shownArea.area);
}

function badgeText(status: CheckStatus): string {
  switch (status) {
    case 'unfunded': return t('не поповнено');
    case 'unknown': return '…';
    case 'error': return '?';
    case 'waiting': return t('чекає');
    case 'claimed': return t('забрано');
  }
}

function badge(status: CheckStatus): HTMLElement {
  return h('span', { class: `badge check-badge ${status}`, 'data-status': status }, badgeText(status));
}

function createdText(ms: number): string {
  return new Date(ms).toLocaleString(currentLocale(), { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}

/// Runs `work` while the engine's progress texts show on `button`.
async function withProgress<T>(button: HTMLButtonElement, work: () => Promise<T>): Promise<T> {
  const stop = engine.onEngineEvent('progress', ({ text }) => {
    if (button.isConnected) button.textContent = text;
  });
  try {
    return await work();
  } finally {
    stop();
  }
}

export async function drawChecksPage(view: AppStateView, account: Account, area: HTMLElement): Promise<void> {
  shownArea = { view, account, area };
  const create = h('button', { type: 'button', class: 'primary', 'data-action': 'new-check' }, t('＋ Створити чек'));
  create.addEventListener('click', () => void showNewCheck().catch((e: unknown) => showToast(e instanceof Error ? e.message : String(e), 'err')));
  const open = h('button', { type: 'button', 'data-action': 'open-check' }, t('Забрати чек'));
  open.addEventListener('click', () => { location.href = 'check.html'; });
  const head = h('section', { class: 'card checks-head' },
    h('div', { class: 'card-head' }, h('h2', null, t('Чеки USDT у Telegram')), open, create),
    h('p', { class: 'hint' }, t('Чек — це посилання з грошима всередині. Надішліть його в Telegram: отримувач відкриває його і забирає USDT на свою адресу. Поки чек не забрали, його можна відкликати.')));
  if (view.settings.mode !== 'mainnet') {
    if (!area.isConnected) return;
    setChildren(area, h('div', { class: 'checks-page' }, head,
      h('div', { class: 'review-box danger checks-testnet' }, t('Чеки працюють лише в основних мережах.'))));
    return;
  }
  const checks = await engine.listChecks();
  const list = h('div', { class: 'check-list' });
  if (checks.length === 0) list.append(h('p', { class: 'muted empty' }, t('Ви ще не створили жодного чека.')));
  for (const record of checks) {
    const mark = badge(record.status);
    const row = h('button', { type: 'button', class: 'check-row', 'data-check': record.id },
      h('span', { class: 'check-main' },
        h('b', null, `${record.amountText} USDT`),
        h('span', { class: 'muted' }, [record.chain === 'tron' ? 'TRC20' : 'BEP20', createdText(record.createdAt), record.note || null].filter(Boolean).join(' · '))),
      mark);
    row.addEventListener('click', () => showCheckDetail(record, mark.dataset['status'] as CheckStatus));
    list.append(row);
    if (record.funded) {
      void engine.checkStatus(record.id).then(({ status }) => {
        mark.dataset['status'] = status;
        mark.className = `badge check-badge ${status}`;
        mark.textContent = badgeText(status);
      }).catch(() => {
        mark.dataset['status'] = 'error';
        mark.textContent = '?';
      });
    }
  }
  if (!area.isConnected) return;
  setChildren(area, h('div', { class: 'checks-page' }, head, h('section', { class: 'card' }, list)));
}

async function usdtBalances(): Promise<Partial<Record<CheckChain, { amount: string; decimals: number }>>> {
  const out: Partial<Record<CheckChain, { amount: string; decimals: number }>> = {};
  try {
    const view = await engine.portfolioView();
    for (const row of view.rows) {
      if (row.b.symbol === 'USDT' && (row.b.chain === 'tron' || row.b.chain === 'bsc') && row.b.token)
        out[row.b.chain] = { amount: row.b.amount, decimals: row.b.decimals };
    }
  } catch {
    // no balances shown
  }
  return out;
}

function twoDecimals(amount: string, decimals: number): string {
  const padded = amount.padStart(decimals + 1, '0');
  const whole = padded.slice(0, padded.length - decimals);
  const fraction = padded.slice(padded.length - decimals).slice(0, 2).padEnd(2, '0');
  return `${whole}.${fraction}`;
}

export async function showNewCheck(): Promise<void> {
  const form = await engine.checkForm();
  if (!form.mainnet) {
    showToast(t('Чеки працюють лише в основних мережах.'), 'err');
    return;
  }
  const balances = await usdtBalances();
  const dialog = openModal(t('Новий чек'), null, { wide: true });
  let values = { chain: 'tron' as CheckChain, amount: '', note: '' };

  const drawForm = (): void => {
    const network = h('select', { name: 'chain' },
      form.networks.map((n) => {
        const held = balances[n.chain];
        const label = held ? n.label + t(' (баланс {0})', twoDecimals(held.amount, held.decimals)) : n.label;
        return h('option', { value: n.chain, selected: n.chain === values.chain }, label);
      }));
    const amount = h('input', { type: 'text', name: 'amount', inputMode: 'decimal', placeholder: '10', autocomplete: 'off', value: values.amount });
    const note = h('input', { type: 'text', name: 'note', maxLength: 40, placeholder: t('наприклад, Олегу за обід'), autocomplete: 'off', value: values.note });
    const appPassword = form.cold ? passwordInput('current-password', 'appPassword') : null;
    const priceHint = h('div', { class: 'hint check-price-hint' });
    const showHint = () => {
      priceHint.textContent = form.networks.find((n) => n.chain === network.value)?.hint ?? '';
    };
    network.addEventListener('change', showHint);
    showHint();
    const error = errorLine();
    const next = h('button', { type: 'submit', class: 'primary' }, t('Далі'));
    const body = h('form', { class: 'form new-check' },
      field(t('Мережа'), network),
      field(t('Сума, USDT'), amount),
      field(t("Нотатка для себе (необов'язково)"), note),
      appPassword ? field(t('Пароль застосунку'), appPassword, t('Ним зашифруємо ключ чека, щоб потім можна було знову показати посилання. Перекази підтвердите на пристрої.')) : null,
      priceHint,
      error,
      h('div', { class: 'actions' }, next));
    body.addEventListener('submit', (ev) => {
      ev.preventDefault();
      if (next.disabled) return;
      void runBusy(next, error, async () => {
        values = { chain: network.value as CheckChain, amount: amount.value, note: note.value };
        const prepared = await engine.prepareCheck({
          chain: values.chain,
          amount: values.amount,
          note: values.note,
          ...(appPassword ? { appPassword: appPassword.value } : {}),
        });
        if (appPassword) appPassword.value = '';
        const reviewed = await engine.reviewPlan(prepared.id, { signLabel: t('Підписати й створити чек') });
        reviewAndSign(dialog, reviewed, {
          back: drawForm,
          onSent: (sent) => {
            const share = (sent as { check?: CheckShare }).check;
            const chain = values.chain;
            setTimeout(() => void engine.refreshChain(chain).catch(() => undefined), 5000);
            void redrawPage().catch((e: unknown) => console.error(e));
            if (share) showCheckShare(dialog, share);
            else dialog.close();
          },
        });
      });
    });
    dialog.setBody(body);
    amount.focus();
  };
  drawForm();
}

/// The link of a check to hand to its recipient.
export function showCheckShare(dialog: ModalHandle, share: CheckShare): void {
  const copy = h('button', { type: 'button', class: 'primary', 'data-action': 'copy-link' }, t('Копіювати'));
  copy.addEventListener('click', () => void (async () => {
    if (await copyToClipboard(share.link)) showToast(t('Посилання скопійовано'));
    else showToast(t('Не вдалося скопіювати'), 'err');
  })());
  const telegram = h('button', { type: 'button', 'data-action': 'telegram' }, t('Надіслати в Telegram'));
  telegram.addEventListener('click', () => void engine.openExternal(share.shareUrl).catch((e: unknown) => showToast(e instanceof Error ? e.message : String(e), 'err')));
  dialog.setBody(h('div', { class: 'check-share', 'data-check': share.id },
    h('div', { class: 'check-gift', 'aria-hidden': 'true' }, '🎁'),
    h('h2', null, t('Чек на {0} USDT готовий', share.amount)),
    h('div', { class: 'qr-frame' }, h('img', { class: 'qr', src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(share.qrSvg)}`, alt: share.link, width: 240, height: 240 })),
    h('code', { class: 'check-link' }, share.link),
    h('div', { class: 'review-box danger' }, t('Хто має це посилання, той може забрати гроші. Надсилайте його лише отримувачу.')),
    h('div', { class: 'actions' }, telegram, copy)));
}

export function showCheckDetail(record: CheckRecord, status: CheckStatus): void {
  const dialog = openModal(t('Чек на {0} USDT', record.amountText), null, { wide: true });
  const row = (label: string, value: HTMLElement | string): HTMLElement =>
    h('div', { class: 'review-row' }, h('span', { class: 'review-label' }, label), h('span', { class: 'review-value' }, value));
  const details = h('div', { class: 'review-details check-details' },
    row(t('Мережа'), record.network),
    row(t('Адреса чека'), h('code', null, record.address)),
    row(t('Стан'), badge(status)),
    record.note ? row(t('Нотатка'), record.note) : null);
  if (record.funded && status === 'claimed') {
    dialog.setBody(h('div', { class: 'check-detail' }, details));
    return;
  }
  const password = passwordInput('current-password', 'password');
  const error = errorLine();
  const fund = !record.funded ? h('button', { type: 'button', 'data-action': 'fund' }, t('Поповнити')) : null;
  const revoke = record.funded ? h('button', { type: 'button', 'data-action': 'revoke' }, t('Відкликати собі')) : null;
  const show = h('button', { type: 'button', class: 'primary', 'data-action': 'show-link' }, t('Показати посилання'));
  fund?.addEventListener('click', () => void runBusy(fund, error, async () => {
    const prepared = await engine.fundCheck(record.id);
    const reviewed = await engine.reviewPlan(prepared.id);
    reviewAndSign(dialog, reviewed, {
      onSent: () => {
        showToast(t('Чек поповнено'));
        dialog.close();
        void redrawPage().catch((e: unknown) => console.error(e));
      },
    });
  }));
  show.addEventListener('click', () => void runBusy(show, error, async () => {
    const share = await engine.checkShare(record.id, password.value);
    password.value = '';
    showCheckShare(dialog, share);
  }));
  revoke?.addEventListener('click', () => {
    if (!password.value) {
      error.textContent = t('Введіть пароль');
      password.focus();
      return;
    }
    void runBusy(revoke, error, async () => {
      await withProgress(revoke, () => engine.revokeCheck(record.id, password.value));
      password.value = '';
      showToast(t('Чек відкликано: USDT повертаються на ваш гаманець'));
      dialog.close();
      void redrawPage().catch((e: unknown) => console.error(e));
    });
  });
  dialog.setBody(h('div', { class: 'check-detail' }, details,
    h('div', { class: 'form' }, field(t('Пароль'), password), error, h('div', { class: 'actions' }, fund, revoke, show))));
  password.focus();
}
