// Every text the interface or the engine can put on screen has an English and a Russian entry.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { sourceDir } from './vectors';

type Entry = string | Record<string, string | number>;
const en = JSON.parse(readFileSync(join(sourceDir, 'ui/i18n/en.json'), 'utf8')) as Record<string, Entry>;
const ru = JSON.parse(readFileSync(join(sourceDir, 'ui/i18n/ru.json'), 'utf8')) as Record<string, Entry>;

// Every text of an entry: the text itself, or each form of a text with a count.
const forms = (entry: Entry | undefined): string[] =>
  entry === undefined ? [''] : typeof entry === 'string' ? [entry] : Object.entries(entry).filter(([k]) => k !== 'count').map(([, v]) => String(v));

function files(dir: string, pattern: RegExp): string[] {
  const found: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...files(path, pattern));
    else if (pattern.test(name)) found.push(path);
  }
  return found;
}

function unescape(literal: string, quote: string): string {
  return literal.replace(new RegExp(`\\\\([\\\\${quote}n])`, 'g'), (_, c: string) => (c === 'n' ? '\n' : c));
}

// The sources of the page: the arguments of t() and tHtml(), and the labels of its tables.
function pageTexts(): Map<string, string> {
  const texts = new Map<string, string>();
  const call = /\b(?:t|tHtml)\(\s*'((?:[^'\\]|\\.)*)'/g;
  const table = /\b(?:label|title|explanation): '((?:[^'\\]|\\.)*)'/g;
  for (const file of files(join(sourceDir, 'ui/src'), /\.ts$/)) {
    const code = readFileSync(file, 'utf8');
    for (const re of [call, table]) {
      for (const m of code.matchAll(re)) texts.set(unescape(m[1] ?? '', "'"), file);
    }
  }
  return texts;
}

// The engine's: every translate("…") of the C++ sources.
function engineTexts(): Map<string, string> {
  const texts = new Map<string, string>();
  for (const file of files(join(sourceDir, 'src'), /\.(cpp|h)$/)) {
    const code = readFileSync(file, 'utf8');
    // Adjacent literals are one text, as the compiler joins them.
    for (const m of code.matchAll(/\btranslate\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)/g)) {
      const parts = [...(m[1] ?? '').matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((p) => unescape(p[1] ?? '', '"'));
      texts.set(parts.join(''), file);
    }
  }
  return texts;
}

test('the page finds its texts in both catalogues', () => {
  const texts = pageTexts();
  assert.ok(texts.size > 50, `only ${texts.size} texts found: is the scan broken?`);
  const missing = [...texts].filter(([text]) => !(text in en) || !(text in ru)).map(([text, file]) => `${text}  (${file})`);
  assert.deepEqual(missing, []);
});

test('every engine message has both translations', () => {
  const texts = engineTexts();
  assert.ok(texts.size > 5);
  const missing = [...texts].filter(([text]) => !(text in en) || !(text in ru)).map(([text, file]) => `${text}  (${file})`);
  assert.deepEqual(missing, []);
});

test('emphasis in a key is kept in both translations', () => {
  const tags = (s: string) => (s.match(/<\/?[a-z]+[^>]*>/g) ?? []).map((tag) => tag.replace(/\s.*>/, '>')).join('');
  for (const key of Object.keys(en)) {
    for (const form of forms(en[key])) assert.equal(tags(form), tags(key), `en: ${key}`);
    for (const form of forms(ru[key])) assert.equal(tags(form), tags(key), `ru: ${key}`);
  }
});
