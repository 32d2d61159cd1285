// Runs a button's asynchronous work: the button shows "…" and is disabled until it ends; a
// failure goes to the form's error line, or to an error toast when there is none.

import { showToast } from './toast';

export function errorMessage(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

export async function runBusy(
  button: HTMLButtonElement,
  errorLine: HTMLElement | null | undefined,
  action: () => Promise<unknown>,
): Promise<void> {
  const label = Array.from(button.childNodes);
  button.disabled = true;
  button.textContent = '…';
  button.setAttribute('aria-busy', 'true');
  if (errorLine) errorLine.textContent = '';
  try {
    await action();
  } catch (e) {
    const message = errorMessage(e);
    if (errorLine) errorLine.textContent = message;
    else showToast(message, 'err');
    console.error(e);
  } finally {
    // The action may have drawn another screen; a button no longer shown stays as it is.
    if (button.isConnected) {
      button.disabled = false;
      button.removeAttribute('aria-busy');
      button.replaceChildren(...label);
    }
  }
}
