// Dialogs. They stack in one layer; each closes on its ✕ button, on Escape while it is the top
// one, and on a press on its own backdrop. Closing is idempotent and calls onClose once.
// The top dialog holds the keyboard: it takes the focus when it opens or changes its body, Tab
// and Shift+Tab go round its own controls, and on closing the focus goes back to what opened it
// (through a dialog that replaced another, to what opened the first).

import { append, firstField, h, type Child } from './dom';
import { t } from './i18n';
import { closeList, enhanceSelects, listOpen } from './select';

export interface ModalOptions {
  wide?: boolean;
  onClose?: () => void;
}

export interface ModalHandle {
  root: HTMLElement;
  body: HTMLElement;
  close(): void;
  /// Also calls `callback` when the dialog closes (not when it is cleared away by the lock).
  onClosed(callback: () => void): void;
  setBody(...content: Child[]): HTMLElement;
}

let pendingOnClose: (() => void) | null = null;
// Told whether any dialog is open after each change (the engine pauses its balance reload).
const modalListeners = new Set<(open: boolean) => void>();

/// Calls `listener` with whether a dialog is open whenever one opens or closes.
export function onModalsChanged(listener: (open: boolean) => void): void {
  modalListeners.add(listener);
}

function modalsChanged(): void {
  const open = layer().childElementCount > 0;
  for (const listener of modalListeners) listener(open);
}
// Removes a dialog and its key listener without its onClose.
const discards = new Set<() => void>();

function layer(): HTMLElement {
  let el = document.getElementById('modal-layer');
  if (!el) {
    el = h('div', { id: 'modal-layer' });
    document.body.appendChild(el);
  }
  return el;
}

/// The next openModal takes `callback` as its onClose, unless it passes its own.
export function setNextModalOnClose(callback: () => void): void {
  pendingOnClose = callback;
}

const FOCUSABLE = 'a[href], button, input, select, textarea, summary, [tabindex]:not([tabindex="-1"])';

const shown = (el: HTMLElement): boolean => el.getClientRects().length > 0;

/// The controls of `root` that Tab reaches, in order.
export function focusables(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) =>
    !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && shown(el) && !el.closest('[hidden], .select-hidden'));
}

// Where a dialog's focus starts: its first text field, else its first button, else its ✕.
function focusFirst(dialog: HTMLElement, body: HTMLElement): void {
  const field = firstField(body);
  const isText = field && !(field instanceof HTMLInputElement && (field.type === 'checkbox' || field.type === 'radio'));
  const target = (isText && shown(field) ? field : null) ?? focusables(body)[0] ?? focusables(dialog)[0];
  target?.focus();
}

function prepare(dialog: HTMLElement, body: HTMLElement): void {
  enhanceSelects(body);
  focusFirst(dialog, body);
}

// The opener of a dialog that closed in this task: a dialog opened right after it (the next
// step of one flow) gives the focus back there.
let justClosedOpener: HTMLElement | null = null;

export function openModal(title: string, content: Child, options: ModalOptions = {}): ModalHandle {
  const pending = pendingOnClose;
  pendingOnClose = null;
  const onClose = options.onClose ?? pending ?? undefined;

  const titleId = `modal-title-${Math.random().toString(36).slice(2)}`;
  const body = h('div', { class: 'modal-body' });
  append(body, [content]);
  const closeButton = h('button', { type: 'button', class: 'modal-close', 'aria-label': t('Закрити') }, '✕');
  const dialog = h('div', {
    class: options.wide ? 'modal modal-wide' : 'modal',
    role: 'dialog',
    'aria-modal': 'true',
    'aria-labelledby': titleId,
  },
  h('header', { class: 'modal-header' }, h('h2', { id: titleId }, title), closeButton),
  body);
  const root = h('div', { class: 'modal-backdrop' }, dialog);
  const active = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
  const opener = active ?? justClosedOpener;
  const closedListeners: (() => void)[] = [];

  const onKey = (ev: KeyboardEvent) => {
    if (layer().lastElementChild !== root) return;  // only the top dialog
    if (ev.key === 'Tab') {
      if (listOpen()) return;
      const controls = focusables(dialog);
      const first = controls[0];
      const last = controls[controls.length - 1];
      if (!first || !last) return;
      const inside = document.activeElement instanceof Node && dialog.contains(document.activeElement);
      if (!inside || (ev.shiftKey ? document.activeElement === first : document.activeElement === last)) {
        ev.preventDefault();
        (ev.shiftKey ? last : first).focus();
      }
      return;
    }
    if (ev.key !== 'Escape' || listOpen()) return;
    ev.preventDefault();
    close();
  };
  const discard = () => {
    root.remove();
    document.removeEventListener('keydown', onKey);
    discards.delete(discard);
    modalsChanged();
  };
  function close(): void {
    if (!root.isConnected) return;
    closeList();
    discard();
    onClose?.();
    for (const listener of closedListeners) listener();
    // Back to the opener, unless what ran on closing already put the focus somewhere (another
    // dialog, say).
    const lost = !(document.activeElement instanceof HTMLElement) || document.activeElement === document.body;
    if (lost && opener?.isConnected && shown(opener)) opener.focus();
    justClosedOpener = opener;
    queueMicrotask(() => {
      if (justClosedOpener === opener) justClosedOpener = null;
    });
  }
  discards.add(discard);
  closeButton.addEventListener('click', close);
  root.addEventListener('mousedown', (ev) => {
    if (ev.target === root) close();
  });
  document.addEventListener('keydown', onKey);
  layer().appendChild(root);
  modalsChanged();
  prepare(dialog, body);

  return {
    root,
    body,
    close,
    onClosed(callback: () => void) {
      closedListeners.push(callback);
    },
    setBody(...next: Child[]) {
      closeList();
      body.replaceChildren();
      append(body, next);
      prepare(dialog, body);
      return body;
    },
  };
}

/// Removes every dialog at once, without their onClose (the lock does this).
export function clearModals(): void {
  closeList();
  for (const discard of Array.from(discards)) discard();
  layer().replaceChildren();
}

export const modalOpen = (): boolean => layer().childElementCount > 0;
