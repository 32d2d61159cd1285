// Checking that the words were written down.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { checkAnswers, checkPositions } from '../src/screens/create_wallet';
import { normalizeMnemonic } from '../src/screens/import_seed';
import { useLanguage } from '../src/shell/i18n';

const words = Array.from({ length: 24 }, (_, i) => `word${i + 1}`);

test('answers are trimmed and lower-cased; every wrong position is named, ascending', () => {
  assert.equal(checkAnswers(words, [2, 9, 16], ['  WORD3 ', 'Word10', 'word17\t']), null);
  assert.equal(checkAnswers(words, [2, 9, 16], ['x', 'word10', 'y']), 'Не збігаються слова №3, 17');
  assert.equal(checkAnswers(words, [0, 1, 23], ['a', 'b', 'c']), 'Не збігаються слова №1, 2, 24');
  assert.equal(checkAnswers(words, [0, 1, 23], ['word1', 'b', 'word24']), 'Не збігається слово №2');
  try {
    useLanguage('en');
    assert.equal(checkAnswers(words, [1, 7, 20], ['b', 'h', 'u']), 'Words 2, 8, 21 do not match');
    assert.equal(checkAnswers(words, [1, 7, 20], ['word2', 'h', 'word21']), 'Word 8 does not match');
    useLanguage('ru');
    assert.equal(checkAnswers(words, [1, 7, 20], ['b', 'word8', 'u']), 'Не совпадают слова №2, 21');
  } finally {
    useLanguage('uk');
  }
});

test('three distinct positions, ascending, whatever the random source repeats', () => {
  const draws = [4000000005, 29, 5, 5, 48 + 7];
  let i = 0;
  const positions = checkPositions(24, () => draws[i++] ?? 0);
  assert.deepEqual(positions, [5, 7, 21]);
  assert.equal(i, 5, 'repeated values are drawn again');
  for (let run = 0; run < 200; run++) {
    const p = checkPositions(12);
    assert.equal(new Set(p).size, 3);
    assert.ok(p.every((x) => x >= 0 && x < 12));
    assert.deepEqual([...p].sort((a, b) => a - b), p);
  }
});

test('a typed phrase is normalised before it is checked', () => {
  assert.equal(normalizeMnemonic('  Abandon\tABANDON \n about  '), 'abandon abandon about');
});
