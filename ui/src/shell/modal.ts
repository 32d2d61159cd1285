// Dialogs. They stack in one layer; each closes on its ✕ button, on Escape while it is the top
// one, and on a press on its own backdrop. Closing is idempotent and calls onClose once.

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

function prepare(body: HTMLElement): void {
  enhanceSelects(body);
  firstField(body)?.focus();
}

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

  const onKey = (ev: KeyboardEvent) => {
    if (ev.key !== 'Escape' || listOpen()) return;
    if (layer().lastElementChild !== root) return;  // only the top dialog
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
  }
  discards.add(discard);
  closeButton.addEventListener('click', close);
  root.addEventListener('mousedown', (ev) => {
    if (ev.target === root) close();
  });
  document.addEventListener('keydown', onKey);
  layer().appendChild(root);
  modalsChanged();
  prepare(body);

  return {
    root,
    body,
    close,
    setBody(...next: Child[]) {
      closeList();
      body.replaceChildren();
      append(body, next);
      prepare(body);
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
