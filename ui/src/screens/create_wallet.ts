// Creating a hot wallet: a new phrase, written down and checked, then saved.

import * as engine from '../engine';
import type { AppStateView } from '../engine';
import { runBusy } from '../shell/busy';
import { copySeedPhrase } from '../shell/clipboard';
import { h } from '../shell/dom';
import { errorLine, field, wordInput } from '../shell/forms';
import { t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { saveHotWalletStep } from './save_wallet';

type Length = 12 | 24;

/// Three distinct positions below `count`, ascending, from the system's random source.
export function checkPositions(count: number, random: () => number = randomUint32): number[] {
  const chosen = new Set<number>();
  while (chosen.size < 3) chosen.add(random() % count);
  return Array.from(chosen).sort((a, b) => a - b);
}

function randomUint32(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0] ?? 0;
}

/// The error of a check, naming every wrong position (1-based), or null when all match.
export function checkAnswers(words: readonly string[], positions: readonly number[], answers: readonly string[]): string | null {
  const wrong = positions.filter((p, i) => (answers[i] ?? '').trim().toLowerCase() !== words[p]);
  return wrong.length ? t('Не збігається слово №{1}', wrong.length, wrong.map((p) => p + 1).join(', ')) : null;
}

/// The phrase of each length made so far in one dialog: switching 24 → 12 → 24 shows the same
/// 24 words again, so someone writing them down loses nothing.
type Phrases = Map<Length, string>;

export function createHotWalletFlow(view: AppStateView): void {
  const dialog = openModal(t('Новий гаманець'), h('p', { class: 'muted' }, '…'), { wide: true });
  const phrases: Phrases = new Map();
  void engine.generateMnemonic(24).then(
    (phrase) => {
      phrases.set(24, phrase);
      wordsStep(dialog, view, phrases, phrase);
    },
    (e: unknown) => dialog.setBody(h('div', { class: 'error-line' }, e instanceof Error ? e.message : String(e))));
}

function wordsStep(dialog: ModalHandle, view: AppStateView, phrases: Phrases, phrase: string): void {
  const words = phrase.split(' ');
  const length = words.length as Length;
  const switcher = h('div', { class: 'segmented', role: 'group' },
    ([24, 12] as const).map((n) => {
      const button = h('button', { type: 'button', class: n === length ? 'segment current' : 'segment', 'aria-pressed': String(n === length), 'data-words': n },
        t('{0} слів', n));
      button.addEventListener('click', () => {
        if (n === length) return;
        void runBusy(button, null, async () => {
          let other = phrases.get(n);
          if (other === undefined) {
            other = await engine.generateMnemonic(n);
            phrases.set(n, other);
          }
          wordsStep(dialog, view, phrases, other);
        });
      });
      return button;
    }));
  const list = h('ol', { class: length === 24 ? 'seed-words' : 'seed-words short' },
    words.map((word, i) => h('li', null, h('span', { class: 'n' }, String(i + 1)), h('span', { class: 'w' }, word))));
  const copy = h('button', { type: 'button', class: 'ghost' }, t('⧉ Копіювати сід-фразу'));
  copy.addEventListener('click', () => void copySeedPhrase(words.join(' ')));
  const tick = h('input', { type: 'checkbox', name: 'written' });
  const next = h('button', { type: 'button', class: 'primary', disabled: true }, t('Далі'));
  tick.addEventListener('change', () => (next.disabled = !tick.checked));
  next.addEventListener('click', () => verifyStep(dialog, view, phrases, words));
  dialog.setBody(
    switcher,
    h('p', { class: 'warning' }, t('Запишіть ці слова на папері в такому ж порядку. Це єдиний спосіб відновити кошти. Не фотографуйте, не зберігайте в нотатках чи хмарі й нікому не показуйте.')),
    list,
    h('div', { class: 'row' }, copy),
    h('label', { class: 'check' }, tick, h('span', null, t('Я записав(ла) всі {0} слів', length))),
    h('div', { class: 'actions' }, next));
}

function verifyStep(dialog: ModalHandle, view: AppStateView, phrases: Phrases, words: readonly string[]): void {
  const positions = checkPositions(words.length);
  const inputs = positions.map((p) => wordInput(`word${p + 1}`));
  const error = errorLine();
  const back = h('button', { type: 'button', class: 'ghost' }, t('Назад'));
  back.addEventListener('click', () => wordsStep(dialog, view, phrases, words.join(' ')));
  const check = h('button', { type: 'submit', class: 'primary' }, t('Перевірити'));
  const form = h('form', { class: 'form', novalidate: true },
    h('p', null, t('Перевіримо, що слова записано правильно.')),
    positions.map((p, i) => field(t('Слово №{0}', p + 1), inputs[i] as HTMLInputElement)),
    error,
    h('div', { class: 'actions' }, back, check));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const problem = checkAnswers(words, positions, inputs.map((input) => input.value));
    if (problem) {
      error.textContent = problem;
      return;
    }
    saveHotWalletStep(dialog, view, words.join(' '), '');
  });
  dialog.setBody(form);
}
