// Translation: every text on screen is a Ukrainian source with {0}, {1}, … placeholders,
// looked up in the English or Russian catalogue (the same files the engine embeds) before the
// values are filled in.

import en from '../../i18n/en.json';
import ru from '../../i18n/ru.json';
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

const catalogues: Record<'en' | 'ru', Readonly<Record<string, string>>> = { en, ru };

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

function lookup(source: string): string {
  if (!(source in en) || !(source in ru)) missingTexts.add(source);
  if (current === 'uk') return source;
  return catalogues[current][source] ?? source;
}

// One pass over the chosen text: a value holding "{0}" is never substituted again.
function fill(text: string, values: readonly string[]): string {
  return text.replace(/\{(\d+)\}/g, (whole, index: string) => values[Number(index)] ?? whole);
}

/// The text of `source` in the current language with its values filled in, as plain text.
export function t(source: string, ...values: TextValue[]): string {
  return fill(lookup(source), values.map(String));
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
  return fill(lookup(source), values.map((v) => escapeHtml(String(v))));
}
