// One toast at a time: a new one replaces the text and kind of the current one and restarts
// its timer.

export type ToastKind = 'ok' | 'err';

const DURATION: Record<ToastKind, number> = { ok: 2200, err: 5000 };
let timer: ReturnType<typeof setTimeout> | undefined;

function area(): HTMLElement {
  let el = document.getElementById('toast');
  if (!el) {
    el = document.createElement('div');
    el.id = 'toast';
    el.setAttribute('role', 'status');
    el.setAttribute('aria-live', 'polite');
    document.body.appendChild(el);
  }
  return el;
}

export function showToast(text: string, kind: ToastKind = 'ok'): void {
  const el = area();
  el.textContent = text;
  el.className = `toast toast-${kind} visible`;
  // Over an open dialog the toast goes to the top of the window, clear of the dialog's buttons.
  el.classList.toggle('over-dialog', document.querySelector('#modal-layer > .modal-backdrop') !== null);
  el.dataset['kind'] = kind;
  if (timer !== undefined) clearTimeout(timer);
  timer = setTimeout(() => {
    el.classList.remove('visible');
    timer = undefined;
  }, DURATION[kind]);
}
