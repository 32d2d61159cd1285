// The history page: the records of all chains or one, newest first, with explorer links.
// Records that the engine marked as suspicious (look-alike addresses, fake tokens) are hidden
// behind their count until the user asks to see them, and then show their warning in place of
// their dollar value.

import * as engine from '../engine';
import type { Account, AppStateView, ChainDisplay, ChainKey, HistoryEntry, HistoryRecord } from '../engine';
import { runBusy } from '../shell/busy';
import { h, rich, setChildren } from '../shell/dom';
import { formatAmount, formatUsd, shortenMiddle } from '../shell/formats';
import { currentLocale, t, tHtml } from '../shell/i18n';

const CHAINS: readonly ChainKey[] = ['btc', 'eth', 'bsc', 'tron'];

// Kept across redraws for the life of the page.
let filter: 'all' | ChainKey = 'all';
let showSuspicious = false;
const entries = new Map<ChainKey, HistoryEntry | 'loading'>();
let draws = 0;

/// "today, 14:05" for a time on today's date, else the date and time, in the interface locale.
export function formatTxTime(time: number, now = new Date()): string {
  const d = new Date(time);
  const locale = currentLocale();
  const clock = new Intl.DateTimeFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(d);
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
    return t('сьогодні, {0}', clock);
  }
  return new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: '2-digit', hour: '2-digit', minute: '2-digit' }).format(d);
}

const filtered = (): ChainKey[] => (filter === 'all' ? [...CHAINS] : [filter]);

function recordRow(record: HistoryRecord, displays: Map<ChainKey, ChainDisplay>, colours: Map<string, string>, usd: number | null, url: string, bookName: string | undefined): HTMLElement {
  const display = displays.get(record.chain);
  const arrow = record.dir === 'in' ? '↓' : record.dir === 'out' ? '↑' : '⟳';
  const title = record.dir === 'in' ? t('Отримано') : record.dir === 'out' ? t('Надіслано') : t('Переказ собі');
  const meta = [display?.name ?? record.chain];
  if (record.token !== undefined && display?.standard) meta.push(display.standard);
  meta.push(formatTxTime(record.time));
  if (record.pending) meta.push(t('очікує'));
  if (record.failed) meta.push(t('не вдалося'));
  const sign = record.dir === 'in' ? '+' : record.dir === 'out' ? '−' : '';
  const party = record.counterparty && record.dir !== 'self'
    ? h('p', { class: 'record-party' }, `${record.dir === 'in' ? t('Від') : t('Кому')}: `,
      bookName && h('b', null, bookName), bookName && ' ', h('code', null, shortenMiddle(record.counterparty, 8)))
    : null;
  return h('a', {
    class: record.warning ? 'history-row suspicious' : 'history-row',
    href: url,
    target: '_blank',
    rel: 'noopener',
    title: t('Відкрити в оглядачі'),
    'data-txid': record.txid,
    'data-chain': record.chain,
  },
  h('span', { class: `record-arrow ${record.dir}`, 'aria-hidden': 'true' }, arrow),
  h('span', { class: 'record-main' },
    h('b', null, `${title} ${record.symbol}`),
    h('p', { class: 'record-meta muted' }, meta.join(' · ')),
    party,
    record.warning && h('p', { class: 'record-warning' }, `⚠ ${record.warning}`)),
  h('span', { class: 'record-amount' },
    h('b', { style: `color:${colours.get(record.symbol) ?? 'inherit'}` }, `${sign}${formatAmount(record.amount, record.decimals)} ${record.symbol}`),
    !record.warning && usd !== null && h('span', { class: 'muted record-usd' }, formatUsd(usd))));
}

async function drawList(list: HTMLElement, view: AppStateView): Promise<void> {
  const draw = ++draws;
  const chains = filtered();
  const records: HistoryRecord[] = [];
  const failures: { chain: ChainKey; error: string }[] = [];
  let loading = false;
  for (const chain of chains) {
    const entry = entries.get(chain);
    if (entry === undefined || entry === 'loading') loading = true;
    else {
      records.push(...entry.items);
      if (entry.error) failures.push({ chain, error: entry.error });
    }
  }
  records.sort((a, b) => b.time - a.time);
  const suspicious = records.filter((r) => r.warning);
  const listed = showSuspicious ? records : records.filter((r) => !r.warning);
  const [displays, networks, extras] = await Promise.all([
    engine.chainDisplay(),
    engine.networkTable(view.settings.mode),
    Promise.all(listed.map(async (r) => ({
      usd: r.warning ? null : await engine.usdValue(r.symbol, r.amount, r.decimals),
      url: await engine.explorerTxUrl(r.chain, r.txid),
    }))),
  ]);
  const assetColours = new Map<string, string>();
  for (const symbol of new Set(listed.map((r) => r.symbol))) assetColours.set(symbol, (await engine.assetDisplay(symbol)).colour);
  if (draw !== draws || !list.isConnected) return;
  const byKey = new Map(displays.map((d) => [d.key, d]));
  const names = new Map(networks.map((n) => [n.key, n.name]));
  const book = view.book ?? [];
  const nameOf = (r: HistoryRecord): string | undefined => {
    if (!r.counterparty) return undefined;
    return book.find((b) => bookMatches(b, r))?.name;
  };

  const toggle = h('button', { type: 'button', class: 'link', 'data-action': 'toggle-suspicious' }, showSuspicious ? t('Сховати їх') : t('Показати'));
  toggle.addEventListener('click', () => {
    showSuspicious = !showSuspicious;
    void drawList(list, view);
  });
  setChildren(list,
    suspicious.length > 0 && h('div', { class: 'warning suspicious-note', 'data-count': suspicious.length },
      rich(tHtml('<b>⚠ Підозрілих записів: {0}.</b>', suspicious.length)), ' ',
      t('Це спроби підкинути адресу-двійника або підробний токен. Ніколи не копіюйте адресу отримувача з історії.'), ' ',
      toggle),
    listed.map((r, i) => recordRow(r, byKey, assetColours, extras[i]?.usd ?? null, extras[i]?.url ?? '#', nameOf(r))),
    listed.length === 0 && !loading && h('p', { class: 'hint empty' }, t('Транзакцій поки немає')),
    loading && [0, 1, 2].map(() => h('div', { class: 'history-row placeholder', 'aria-hidden': 'true' }, h('span', { class: 'shimmer' }))),
    failures.map((f) => h('p', { class: 'chain-error', 'data-chain': f.chain }, `${names.get(f.chain) ?? f.chain}: ${f.error}`)));
  list.dataset['loading'] = String(loading);
}

// An address-book entry names a record's counterparty when both are the same address on the
// record's chain (EVM entries count on both EVM chains).
function bookMatches(entry: engine.BookEntry, record: HistoryRecord): boolean {
  const family = (c: string) => (c === 'bsc' ? 'eth' : c);
  if (family(entry.chain) !== family(record.chain)) return false;
  const a = entry.address.trim();
  const b = record.counterparty.trim();
  if (a.startsWith('0x') || b.startsWith('0x')) return a.replace(/^0x/i, '').toLowerCase() === b.replace(/^0x/i, '').toLowerCase();
  return a === b;
}

// The list on screen: loads that end after the page was drawn again fill the new one.
let shown: { list: HTMLElement; view: AppStateView } | null = null;

async function redrawShown(): Promise<void> {
  if (shown && shown.list.isConnected) await drawList(shown.list, shown.view);
}

async function loadChains(force: boolean): Promise<void> {
  await Promise.all(filtered().map(async (chain) => {
    if (entries.get(chain) === 'loading' && !force) return;
    if (force || !entries.has(chain)) {
      entries.set(chain, 'loading');
      await redrawShown();
    }
    const startedUnder = lastGeneration;
    try {
      const entry = await engine.loadHistory(chain, force);
      // Another wallet or network mode meanwhile: the answer belongs to neither.
      if (startedUnder === lastGeneration) entries.set(chain, entry);
    } finally {
      if (entries.get(chain) === 'loading') entries.delete(chain);
    }
    await redrawShown();
  }));
}

export async function drawHistoryPage(view: AppStateView, _account: Account, area: HTMLElement): Promise<void> {
  const generation = (await engine.portfolioView()).generation;
  if (generation !== lastGeneration) {
    entries.clear();
    lastGeneration = generation;
  }
  const list = h('div', { class: 'history-list' });
  const filters = h('div', { class: 'segmented' },
    [{ key: 'all' as const, label: t('Усі') }, ...(await engine.chainDisplay()).map((d) => ({ key: d.key, label: d.short }))].map((f) => {
      const b = h('button', { type: 'button', class: f.key === filter ? 'segment current' : 'segment', 'aria-pressed': String(f.key === filter), 'data-filter': f.key }, f.label);
      b.addEventListener('click', () => {
        filter = f.key;
        void drawHistoryPage(view, _account, area);
      });
      return b;
    }));
  const refresh = h('button', { type: 'button', class: 'round', title: t('Оновити'), 'aria-label': t('Оновити'), 'data-action': 'refresh' }, '⟳');
  refresh.addEventListener('click', () => void runBusy(refresh, null, () => loadChains(true)));
  if (!area.isConnected) return;
  setChildren(area, h('section', { class: 'card history' },
    h('div', { class: 'card-head' }, h('h2', null, t('Історія')), filters, refresh),
    list));
  shown = { list, view };
  await drawList(list, view);
  await loadChains(false);
}

let lastGeneration = -1;
