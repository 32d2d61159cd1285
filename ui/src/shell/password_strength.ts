// How hard a new password is to guess, from zxcvbn's estimate. The estimator and its word
// lists are a separate chunk of the bundle, loaded the first time a password is typed: nothing
// leaves the computer, and start-up does not wait for them.

import type { ZxcvbnFactory } from '@zxcvbn-ts/core';

import { h } from './dom';
import { t } from './i18n';

let estimator: Promise<ZxcvbnFactory> | null = null;

function load(): Promise<ZxcvbnFactory> {
  estimator ??= Promise.all([import('@zxcvbn-ts/core'), import('@zxcvbn-ts/language-common')]).then(
    ([core, common]) => new core.ZxcvbnFactory({ dictionary: { ...common.dictionary }, graphs: common.adjacencyGraphs }));
  return estimator;
}

/// zxcvbn's score of `password`: 0 (guessed at once) to 4 (very hard to guess).
export async function passwordScore(password: string): Promise<number> {
  return (await load()).check(password).score;
}

/// The hint for a score.
export function strengthText(score: number): string {
  if (score <= 1) return t('Слабкий пароль: його легко вгадати');
  if (score === 2) return t('Пароль середньої надійності');
  if (score === 3) return t('Надійний пароль');
  return t('Дуже надійний пароль');
}

/// The hint under a new password field: the length rule from the start, then how strong the
/// typed password is, updated as it is typed (an older estimate never overwrites a newer one).
export function passwordRuleHint(password: HTMLInputElement): HTMLElement {
  const strength = h('span', { class: 'strength', 'aria-live': 'polite' });
  const hint = h('span', { class: 'password-rule' }, h('span', null, t('Щонайменше 8 символів')), strength);
  let typed = 0;
  password.addEventListener('input', () => {
    const turn = ++typed;
    const value = password.value;
    if (!value) {
      strength.textContent = '';
      delete strength.dataset['score'];
      return;
    }
    void passwordScore(value).then((score) => {
      if (turn !== typed) return;
      strength.textContent = strengthText(score);
      strength.dataset['score'] = String(score);
    }, (e: unknown) => console.error(e));
  });
  return hint;
}
