// Translation: every text on screen is a Ukrainian source with {0}, {1}, … placeholders,
// looked up in the English or Russian catalogue (the same files the engine embeds) before the
// values are filled in. A text with a count is an entry {"one", "few", "many", "other"} (plus
// "count": i when the count is value i, not value 0); its Ukrainian forms are in uk.json.

import en from '../../i18n/en.json';
import ru from '../../i18n/ru.json';
import uk from '../../i18n/uk.json';
import type { LangCode } from '../engine';

export interface Language {
  code: LangCode;
  name: string;
}

/// The interface languages in the order selectors show them.
export const LANGUAGES: readonly Language[] = [
  { code: 'uk', name: 'Українська' },
  { code: 'en', name: 'English' },
  { code: 'ru', name: 'Русский' },
];

const LOCALES: Record<LangCode, string> = { uk: 'uk-UA', ru: 'ru-RU', en: 'en-US' };

export type PluralCategory = 'one' | 'few' | 'many' | 'other';
type PluralEntry = Partial<Record<PluralCategory, string>> & { count?: number; other: string };
type Entry = string | PluralEntry;

const catalogues: Record<LangCode, Readonly<Record<string, Entry>>> = { en, ru, uk };

let current: LangCode = 'uk';

/// Sources looked up that either catalogue lacks; the tests read them to catch a text that
/// reached the screen untranslated.
export const missingTexts = new Set<string>();

export type TextValue = string | number;

export function isLanguage(code: unknown): code is LangCode {
  return code === 'uk' || code === 'en' || code === 'ru';
}

/// Makes `code` current in the page (no store write: the engine keeps the choice).
export function useLanguage(code: LangCode): void {
  current = code;
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

export const currentLanguage = (): LangCode => current;
export const currentLocale = (): string => LOCALES[current];

/// The CLDR plural category of a count in `code`: whole numbers only, anything else is "other".
export function pluralCategory(code: LangCode, count: string): PluralCategory {
  if (!/^\d{1,18}$/.test(count)) return 'other';
  const n = BigInt(count);
  if (code === 'en') return n === 1n ? 'one' : 'other';
  const units = n % 10n;
  const tens = n % 100n;
  if (units === 1n && tens !== 11n) return 'one';
  if (units >= 2n && units <= 4n && (tens < 12n || tens > 14n)) return 'few';
  return 'many';
}

function lookup(source: string, values: readonly string[]): string {
  if (!(source in en) || !(source in ru)) missingTexts.add(source);
  const entry = Object.prototype.hasOwnProperty.call(catalogues[current], source) ? catalogues[current][source] : undefined;
  if (entry === undefined) return source;
  if (typeof entry === 'string') return entry;
  return entry[pluralCategory(current, values[entry.count ?? 0] ?? '')] ?? entry.other;
}

// One pass over the chosen text: a value holding "{0}" is never substituted again.
function fill(text: string, values: readonly string[]): string {
  return text.replace(/\{(\d+)\}/g, (whole, index: string) => values[Number(index)] ?? whole);
}

/// The text of `source` in the current language with its values filled in, as plain text.
export function t(source: string, ...values: TextValue[]): string {
  const texts = values.map(String);
  return fill(lookup(source, texts), texts);
}

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/// For sources that carry their own markup (bold words, line breaks): the translated markup
/// with every value escaped, as HTML text.
export function tHtml(source: string, ...values: TextValue[]): string {
  return fill(lookup(source, values.map(String)), values.map((v) => escapeHtml(String(v))));
}
