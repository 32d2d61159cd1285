// The review-and-sign step every sending screen shares, and the sent result. The engine decided
// what the review shows and what signing needs (the tick, the limit code); this module draws it,
// collects the answers and hands them to signAndSend, which checks them again.

import * as engine from '../engine';
import type { ChainKey, EnergyOffer, Review, ReviewedPlan, ReviewWarning } from '../engine';
import { errorMessage } from './busy';
import { h, type Child } from './dom';
import { errorLine, field, passwordInput } from './forms';
import { formatUsd } from './formats';
import { t } from './i18n';
import type { ModalHandle } from './modal';

export interface ReviewAndSignOptions {
  /// The "Змінити" action: back to the form with the values entered.
  back?: () => void;
  /// Called with the transaction once it is out; without it the sent result is shown.
  onSent?: (sent: { txid: string; explorer: string }) => void;
}

/// For addresses of 16 characters or more: the first and the last 6 in bold.
export function highlightAddress(address: string): HTMLElement {
  const chars = Array.from(address);
  if (chars.length < 16) return h('span', { class: 'addr' }, address);
  return h('span', { class: 'addr' },
    h('b', null, chars.slice(0, 6).join('')),
    chars.slice(6, chars.length - 6).join(''),
    h('b', null, chars.slice(chars.length - 6).join('')));
}

function dollarPart(usd: number | undefined): Child {
  if (usd === undefined) return null;
  return h('span', { class: 'muted' }, ' (', usd < 0.01 ? '< $0.01' : '≈ ' + formatUsd(usd), ')');
}

function feeBlock(review: Review): HTMLElement {
  const fee = review.fee;
  return h('span', { class: 'fee' },
    fee.bold ? h('b', null, fee.text) : fee.text,
    fee.note ?? null,
    dollarPart(fee.usd),
    fee.second ? [h('br'), h('span', { class: 'muted' }, fee.second)] : null);
}

function warningBox(w: ReviewWarning): HTMLElement {
  const cls = w.level === 'danger' ? 'review-box danger' : w.level === 'info' ? 'review-box info' : 'review-box hint';
  const box = h('div', { class: cls, 'data-warning': w.id, role: w.level === 'danger' ? 'alert' : 'note' });
  if (w.id === 'lookalike') {
    box.append(h('b', null, w.title ?? ''), ' ', w.text,
      h('div', { class: 'addr-pair' },
        h('div', null, highlightAddress(w.known ?? ''), ' ', h('span', { class: 'muted' }, w.knownNote ?? '')),
        h('div', null, highlightAddress(w.entered ?? ''), ' ', h('span', { class: 'muted' }, w.enteredNote ?? ''))),
      h('div', null, w.after ?? ''));
  } else if (w.title) {
    box.append(h('b', null, w.title), w.id === 'contract' ? '' : ' ', w.text);
  } else {
    box.append(w.text);
  }
  return box;
}

// The energy rental of a TRON review: the two choices, or the warning that the fee cannot be
// paid. Gives the block and a reader of the choice.
function energyBlock(offer: EnergyOffer | undefined): { block: HTMLElement | null; choice: () => 'rent' | 'burn' | undefined } {
  if (!offer || !offer.visible) return { block: null, choice: () => undefined };
  if (!offer.title) {
    return { block: offer.error ? h('div', { class: 'review-box danger energy-box' }, offer.error) : null, choice: () => undefined };
  }
  const rent = h('input', { type: 'radio', name: 'energy', value: 'rent', checked: offer.choice === 'rent' });
  const burn = h('input', { type: 'radio', name: 'energy', value: 'burn', checked: offer.choice === 'burn', disabled: offer.burnDisabled });
  const block = h('div', { class: 'review-box info energy-box' },
    h('b', null, offer.title),
    h('label', { class: 'check' }, rent, offer.rentLabel ?? ''),
    h('label', { class: 'check' }, burn, offer.burnLabel ?? ''),
    h('div', { class: 'muted' }, offer.note ?? ''));
  return { block, choice: () => (burn.checked ? 'burn' : 'rent') };
}

function detailRow(label: string, ...value: Child[]): HTMLElement {
  return h('div', { class: 'review-row' }, h('span', { class: 'review-label' }, label), h('span', { class: 'review-value' }, value));
}

/// Replaces the dialog's body with the review of `reviewed` and signs on request.
export function reviewAndSign(dialog: ModalHandle, reviewed: ReviewedPlan, options: ReviewAndSignOptions = {}): void {
  const { id, review } = reviewed;
  const hot = review.signer === 'password';

  const head = review.head.action
    ? h('div', { class: 'review-head' },
      h('div', { class: 'review-big' }, review.head.action),
      review.head.amount !== '0' ? h('div', { class: 'muted' }, `${review.head.amount} ${review.head.symbol}`) : null)
    : h('div', { class: 'review-head' },
      h('div', { class: 'review-big', 'data-amount': '' }, `${review.head.amount} ${review.head.symbol}`),
      review.head.usd !== undefined ? h('div', { class: 'muted' }, '≈ ' + formatUsd(review.head.usd)) : null);

  const details = h('div', { class: 'review-details' },
    detailRow(t('Мережа'), review.network, review.testnet ? h('span', { class: 'badge test' }, t('тест')) : null),
    review.to ? detailRow(t('Кому'),
      review.to.bookName ? [h('b', { class: 'book-name' }, review.to.bookName), h('br')] : null,
      h('code', { class: 'review-to' }, highlightAddress(review.to.address))) : null,
    review.from ? detailRow(t('Від'), h('code', null, review.from)) : null,
    detailRow(t('Комісія мережі'), feeBlock(review)),
    review.change ? detailRow(t('Решта собі'), `${review.change.amount} BTC → `, h('code', null, shorten(review.change.address, 8))) : null);

  const notes = review.notes.map((note) => h('div', { class: 'review-note warning' }, note));
  const energy = energyBlock(review.energy);
  const warnings = review.warnings.map(warningBox);

  // Save to the address book: offered for a recipient not seen before.
  let saveBox: HTMLInputElement | null = null;
  let saveName: HTMLInputElement | null = null;
  if (review.saveOffer) {
    saveBox = h('input', { type: 'checkbox', name: 'saveToBook' });
    saveName = h('input', { type: 'text', name: 'bookName', placeholder: t('назва'), maxLength: 40, autocomplete: 'off' });
    const newBox = warnings.find((el) => el.dataset['warning'] === 'new');
    newBox?.append(h('label', { class: 'check' }, saveBox, t('Зберегти в адресну книгу як')), saveName);
  }

  const tick = review.tick ? h('input', { type: 'checkbox', name: 'confirmTick', 'data-tick': review.tick.id }) : null;
  const limitCode = review.limit && hot ? passwordInput('current-password', 'limitCode') : null;
  const password = hot ? passwordInput('current-password', 'password') : null;
  const error = errorLine();
  // Signing is started by the button (or Enter in a field), never by a form submission: the
  // web view's handling of submitted password forms stays out of it.
  const signButton = h('button', { type: 'button', class: 'primary sign-button' }, review.signLabel);
  const backButton = options.back ? h('button', { type: 'button', class: 'back-button' }, t('Змінити')) : null;
  const explorerSlot = h('div', { class: 'explorer-slot' });

  const syncButton = () => {
    signButton.disabled = tick !== null && !tick.checked;
  };
  tick?.addEventListener('change', syncButton);
  syncButton();

  const form = h('div', { class: 'form review-form' },
    tick && review.tick ? h('label', { class: 'check confirm-tick' }, tick, review.tick.text) : null,
    review.limit && hot ? h('div', { class: 'review-box danger limit-box' },
      h('b', null, review.limit.title), ' ', review.limit.text,
      field(t('Код ліміту'), limitCode as HTMLInputElement)) : null,
    hot ? field(t('Пароль для підпису'), password as HTMLInputElement) : h('div', { class: 'hint device-hint' }, review.deviceHint ?? ''),
    error,
    explorerSlot,
    h('div', { class: 'actions' }, backButton, signButton));

  let signing = false;
  const sign = async () => {
    const request: engine.SignRequest = { id };
    if (password) request.password = password.value;
    if (limitCode) request.limitCode = limitCode.value;
    if (tick?.checked && review.tick) request.ticks = [review.tick.id];
    if (saveBox?.checked) request.saveToBook = { name: saveName?.value ?? '' };
    const energyChoice = energy.choice();
    if (energyChoice) request.energy = energyChoice;
    // Renting energy sends a payment first; its steps show on the button.
    const stopProgress = engine.onEngineEvent('progress', ({ text }) => {
      if (signButton.isConnected) signButton.textContent = text;
    });
    let sent: { txid: string; explorer: string };
    try {
      sent = await engine.signAndSend(request);
    } finally {
      stopProgress();
    }
    if (password) password.value = '';
    if (limitCode) limitCode.value = '';
    if (options.onSent) options.onSent(sent);
    else showSent(dialog, review.chain, sent);
  };

  const start = () => {
    if (signing || signButton.disabled) return;
    signing = true;
    const label = signButton.textContent ?? '';
    signButton.disabled = true;
    signButton.setAttribute('aria-busy', 'true');
    signButton.textContent = hot ? '…' : t('Підтвердіть на пристрої…');
    if (backButton) backButton.disabled = true;
    error.textContent = '';
    explorerSlot.replaceChildren();
    void (async () => {
      let failure: unknown = null;
      try {
        await sign();
      } catch (e) {
        failure = e;
      }
      // A broadcast whose answer was lost: the user looks at the explorer before anything else.
      const status = failure ? await engine.planStatus(id).catch(() => null) : null;
      signing = false;
      if (!signButton.isConnected) return;
      signButton.removeAttribute('aria-busy');
      signButton.textContent = label;
      if (backButton) backButton.disabled = false;
      syncButton();
      if (!failure) return;
      console.error(failure);
      error.textContent = errorMessage(failure);
      if (status?.state === 'unknown' && status.explorer) {
        const url = status.explorer;
        const open = h('button', { type: 'button', class: 'explorer-button' }, t('Відкрити в оглядачі'));
        open.addEventListener('click', () => void engine.openExternal(url).catch(console.error));
        explorerSlot.append(open);
      }
    })();
  };
  signButton.addEventListener('click', start);
  form.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && ev.target instanceof HTMLInputElement && ev.target.type === 'password') {
      ev.preventDefault();
      start();
    }
  });
  backButton?.addEventListener('click', () => {
    void engine.dropPlan(id).catch(() => undefined);
    options.back?.();
  });

  dialog.setBody(h('div', { class: 'review', 'data-plan': id },
    head, details, notes, warnings, energy.block,
    review.hint ? h('div', { class: 'hint review-hint' }, review.hint) : null,
    form));
  (password ?? limitCode)?.focus();
  if (limitCode) limitCode.focus();
}

function shorten(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length <= 2 * n + 3 ? text : chars.slice(0, n).join('') + '…' + chars.slice(chars.length - n).join('');
}

export interface SentOptions {
  title?: string;
  hint?: string;
}

/// Replaces the dialog's body with the sent result.
export function showSent(dialog: ModalHandle, chain: ChainKey, sent: { txid: string; explorer: string }, options: SentOptions = {}): void {
  const open = h('button', { type: 'button', class: 'explorer-button' }, t('Відкрити в оглядачі'));
  open.addEventListener('click', () => void engine.openExternal(sent.explorer).catch(console.error));
  const done = h('button', { type: 'button', class: 'primary done-button' }, t('Готово'));
  done.addEventListener('click', () => dialog.close());
  dialog.setBody(h('div', { class: 'sent-result', 'data-chain': chain },
    h('div', { class: 'sent-mark' }, '✓'),
    h('h2', null, options.title ?? t('Транзакцію надіслано')),
    h('code', { class: 'txid' }, sent.txid),
    options.hint ? h('div', { class: 'hint' }, options.hint) : null,
    h('div', { class: 'actions' }, open, done)));
}
