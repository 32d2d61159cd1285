// Small pieces the forms share.

import { h, type Child } from './dom';
import { runBusy } from './busy';

export function field(label: string, control: HTMLElement, hint?: Child): HTMLLabelElement {
  return h('label', { class: 'field' }, h('span', { class: 'field-label' }, label), control, hint && h('span', { class: 'hint' }, hint));
}

export const errorLine = (): HTMLDivElement => h('div', { class: 'error-line', role: 'alert' });

export function passwordInput(autocomplete: 'new-password' | 'current-password', name: string): HTMLInputElement {
  return h('input', { type: 'password', name, autocomplete, required: true, spellcheck: 'false' });
}

/// A field for words of a seed phrase: no completion, capitals or spelling help.
export function wordInput(name: string): HTMLInputElement {
  return h('input', { type: 'text', name, autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false' });
}

/// Runs `action` through runBusy when the form is submitted (button or Enter).
export function onSubmit(form: HTMLFormElement, button: HTMLButtonElement, error: HTMLElement, action: () => Promise<unknown>): void {
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (button.disabled) return;
    void runBusy(button, error, action);
  });
}

export const primaryButton = (label: string): HTMLButtonElement => h('button', { type: 'submit', class: 'primary' }, label);
