// The enhanced drop-down: a single-choice selector shown as a button with a list of its own,
// placed to fit the window. The real selector stays, hidden, as the source of truth.

import { h } from './dom';

interface Enhanced {
  select: HTMLSelectElement;
  button: HTMLButtonElement;
  label: HTMLSpanElement;
  observer: MutationObserver;
}

interface OpenList {
  owner: Enhanced;
  list: HTMLDivElement;
  cleanup: () => void;
}

const enhanced = new WeakMap<HTMLSelectElement, Enhanced>();
let open: OpenList | null = null;

const CLOSE_DELAY_MS = 160;
const MIN_WIDTH = 180;
const EDGE = 8;
const GAP = 6;

function accessibleLabel(select: HTMLSelectElement): string {
  const own = select.getAttribute('aria-label');
  if (own) return own;
  const label = select.labels?.[0];
  return label ? (label.textContent ?? '').trim() : '';
}

function update(e: Enhanced): void {
  const option = e.select.selectedOptions[0];
  e.label.textContent = option ? option.text : '';
  e.button.disabled = e.select.disabled;
  const label = accessibleLabel(e.select);
  if (label) e.button.setAttribute('aria-label', label);
  else e.button.removeAttribute('aria-label');
}

/// Replaces every single-choice selector below `root` (once each) by an enhanced one.
export function enhanceSelects(root: ParentNode): void {
  for (const select of Array.from(root.querySelectorAll('select'))) {
    if (select.multiple || enhanced.has(select)) continue;
    const label = h('span', { class: 'select-value' });
    const button = h('button', { type: 'button', class: 'select-button', 'aria-haspopup': 'listbox', 'aria-expanded': 'false' },
      label, h('span', { class: 'select-caret', 'aria-hidden': 'true' }, '▾'));
    const observer = new MutationObserver(() => update(entry));
    const entry: Enhanced = { select, button, label, observer };
    enhanced.set(select, entry);
    select.classList.add('select-hidden');
    select.tabIndex = -1;
    select.setAttribute('aria-hidden', 'true');
    select.after(button);
    observer.observe(select, { childList: true, subtree: true, attributes: true, characterData: true });
    select.addEventListener('change', () => update(entry));
    select.addEventListener('input', () => update(entry));
    button.addEventListener('click', () => (open?.owner === entry ? closeList() : openList(entry)));
    button.addEventListener('keydown', (ev) => {
      if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
        ev.preventDefault();
        if (open?.owner !== entry) openList(entry);
      }
    });
    update(entry);
  }
}

/// Tells an enhanced selector that code changed its value.
export function syncSelect(select: HTMLSelectElement): void {
  const entry = enhanced.get(select);
  if (entry) update(entry);
}

function enabledOptions(list: HTMLElement): HTMLElement[] {
  return Array.from(list.querySelectorAll<HTMLElement>('[role="option"]:not([aria-disabled="true"])'));
}

function place(e: Enhanced, list: HTMLDivElement): void {
  const rect = e.button.getBoundingClientRect();
  const width = Math.max(rect.width, MIN_WIDTH);
  list.style.width = `${width}px`;
  list.style.left = `${Math.max(EDGE, Math.min(rect.left, window.innerWidth - EDGE - width))}px`;
  const natural = list.scrollHeight;
  const below = window.innerHeight - rect.bottom - 12;
  const above = rect.top - 12;
  const upwards = below < Math.min(natural, 260) && above > below;
  const maxHeight = Math.max(140, Math.min(300, (upwards ? above : below) - 8));
  list.style.maxHeight = `${maxHeight}px`;
  const height = Math.min(natural, maxHeight);
  list.style.top = `${upwards ? rect.top - GAP - height : rect.bottom + GAP}px`;
  list.dataset['placement'] = upwards ? 'up' : 'down';
}

function openList(e: Enhanced): void {
  closeList();
  const list = h('div', { class: 'select-list', role: 'listbox', tabindex: '-1' });
  const label = accessibleLabel(e.select);
  if (label) list.setAttribute('aria-label', label);
  for (const option of Array.from(e.select.options)) {
    const item = h('div', {
      class: 'select-option',
      role: 'option',
      tabindex: '-1',
      'data-value': option.value,
      'aria-selected': String(option.selected),
      'aria-disabled': option.disabled ? 'true' : false,
    }, option.text);
    item.addEventListener('click', () => {
      if (!option.disabled) choose(e, option.value);
    });
    list.appendChild(item);
  }
  list.addEventListener('keydown', (ev) => {
    const items = enabledOptions(list);
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (ev.key === 'Escape' || ev.key === 'Tab') {
      ev.preventDefault();
      ev.stopPropagation();
      closeList();
      e.button.focus();
    } else if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      const next = ev.key === 'ArrowDown' ? Math.min(items.length - 1, at + 1) : Math.max(0, at - 1);
      items[next]?.focus();
    } else if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      const value = (document.activeElement as HTMLElement | null)?.dataset['value'];
      if (at >= 0 && value !== undefined) choose(e, value);
    }
  });
  document.body.appendChild(list);
  place(e, list);
  e.button.setAttribute('aria-expanded', 'true');

  const outside = (ev: Event) => {
    const target = ev.target as Node | null;
    if (target && (list.contains(target) || e.button.contains(target))) return;
    closeList();
  };
  const scrolled = (ev: Event) => {
    const target = ev.target as Node | null;
    if (target && list.contains(target)) return;
    closeList();
  };
  const resized = () => closeList();
  document.addEventListener('mousedown', outside, true);
  document.addEventListener('touchstart', outside, true);
  document.addEventListener('scroll', scrolled, true);
  window.addEventListener('resize', resized);
  open = {
    owner: e,
    list,
    cleanup: () => {
      document.removeEventListener('mousedown', outside, true);
      document.removeEventListener('touchstart', outside, true);
      document.removeEventListener('scroll', scrolled, true);
      window.removeEventListener('resize', resized);
    },
  };

  const items = enabledOptions(list);
  const selected = items.find((item) => item.getAttribute('aria-selected') === 'true') ?? items[0];
  if (selected) {
    selected.focus({ preventScroll: true });
    list.scrollTop = selected.offsetTop - (list.clientHeight - selected.offsetHeight) / 2;
  } else {
    list.focus();
  }
}

function choose(e: Enhanced, value: string): void {
  closeList();
  e.button.focus();
  if (e.select.value === value) return;
  e.select.value = value;
  update(e);
  e.select.dispatchEvent(new Event('input', { bubbles: true }));
  e.select.dispatchEvent(new Event('change', { bubbles: true }));
}

/// Closes the open list, if any; it leaves the page 160 ms later.
export function closeList(): void {
  if (!open) return;
  const { owner, list, cleanup } = open;
  open = null;
  cleanup();
  owner.button.setAttribute('aria-expanded', 'false');
  list.classList.add('closing');
  setTimeout(() => list.remove(), CLOSE_DELAY_MS);
}

/// Whether a list is open (Escape then belongs to it).
export const listOpen = (): boolean => open !== null;
