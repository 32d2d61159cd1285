// The page's display formats and translation against the table of cases the engine uses too.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { chainLetter, formatAmount, formatPrice, formatUnits, formatUsd, shortenMiddle } from '../src/shell/formats';
import { escapeHtml, pluralCategory, t, tHtml, useLanguage } from '../src/shell/i18n';
import type { LangCode } from '../src/engine';
import { readVectors } from './vectors';

interface Table {
  formatUnits: { value: string; decimals: number; maxFraction?: number; out: string }[];
  formatAmount: { amount: string; decimals: number; maxFraction?: number; out: string }[];
  formatUsd: { x: number; out: string }[];
  formatPrice: { x: number; out: string }[];
  shortenMiddle: { text: string; n?: number; out: string }[];
  translate: { lang: LangCode; text: string; values?: string[]; out: string }[];
  pluralCategory: { lang: LangCode; count: string; category: string }[];
}

const table = readVectors<Table>('formats.json');

test('display formats give what the engine gives', () => {
  for (const c of table.formatUnits) assert.equal(formatUnits(c.value, c.decimals, c.maxFraction ?? c.decimals), c.out, JSON.stringify(c));
  for (const c of table.formatAmount) assert.equal(formatAmount(c.amount, c.decimals, c.maxFraction ?? 8), c.out, JSON.stringify(c));
  for (const c of table.formatUsd) assert.equal(formatUsd(c.x), c.out, JSON.stringify(c));
  for (const c of table.formatPrice) assert.equal(formatPrice(c.x), c.out, JSON.stringify(c));
  for (const c of table.shortenMiddle) assert.equal(shortenMiddle(c.text, c.n ?? 8), c.out, JSON.stringify(c));
  assert.throws(() => formatUnits('1.5', 2));
  // A network's mark is a capital even for a test coin.
  assert.deepEqual(['BTC', 'ETH', 'tBNB', 'TRX', 'tTRX', 'sats', ''].map(chainLetter), ['B', 'E', 'B', 'T', 'T', 'S', '?']);
});

test('translation looks up first, then fills each value once', () => {
  try {
    for (const c of table.translate) {
      useLanguage(c.lang);
      assert.equal(t(c.text, ...(c.values ?? [])), c.out, JSON.stringify(c));
    }
  } finally {
    useLanguage('uk');
  }
});

test('plural categories follow the CLDR rules the engine uses', () => {
  for (const c of table.pluralCategory) assert.equal(pluralCategory(c.lang, c.count), c.category, JSON.stringify(c));
});

test('markup of a catalogue survives and values inside it are escaped', () => {
  try {
    useLanguage('en');
    assert.equal(tHtml('<b>Створити новий</b>'), '<b>Create new</b>');
    useLanguage('ru');
    assert.equal(tHtml('<b>Створити новий</b>'), '<b>Создать новый</b>');
    assert.equal(tHtml('Гаманець {0}', '<img src=x onerror=alert(1)>'), 'Кошелёк &lt;img src=x onerror=alert(1)&gt;');
    assert.equal(escapeHtml(`"'&`), '&quot;&#39;&amp;');
  } finally {
    useLanguage('uk');
  }
});
