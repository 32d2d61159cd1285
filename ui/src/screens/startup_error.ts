// What is shown when start-up fails: the heading and the error's stack text.

import { h, setChildren } from '../shell/dom';
import { t } from '../shell/i18n';

export function showStartupError(error: unknown): void {
  // WebKit's stack text leaves out the message; it goes first.
  let text = String(error);
  if (error instanceof Error && error.stack) {
    text = error.stack.includes(error.message) ? error.stack : `${text}\n${error.stack}`;
  }
  const root = document.getElementById('app') ?? document.body;
  root.dataset['screen'] = 'startup-error';
  setChildren(root, h('main', { class: 'startup-error' }, h('h1', null, t('Помилка запуску')), h('pre', null, text)));
}
