// The price chart dialog of one asset: the current price, the change over the chosen range,
// the four ranges and the chart with its tracker. The range chosen last is kept for the run.

import * as engine from '../engine';
import type { PriceRecord } from '../engine';
import { errorMessage } from '../shell/busy';
import { h, setChildren } from '../shell/dom';
import { formatPrice } from '../shell/formats';
import { t } from '../shell/i18n';
import { openModal } from '../shell/modal';
import { drawPriceChart } from './charts';

interface ChartRange {
  key: string;
  label: string;
}

const RANGES: readonly ChartRange[] = [
  { key: '1d', label: '1Д' },
  { key: '7d', label: '7Д' },
  { key: '30d', label: '1М' },
  { key: '1y', label: '1Р' },
];

const bareSymbol = (symbol: string): string => (symbol.startsWith('t') ? symbol.slice(1) : symbol);

let range = '7d';
let requests = 0;

export function showPriceChart(symbol: string, live: PriceRecord | null): void {
  const shown = bareSymbol(symbol);
  const price = h('p', { class: 'chart-price' }, '—');
  const change = h('p', { class: 'chart-change' });
  const buttons = h('div', { class: 'segmented' });
  const area = h('div', { class: 'chart-area' });
  const body = h('div', { class: 'price-chart-dialog', 'data-symbol': shown },
    price, change, buttons, area,
    h('p', { class: 'hint' }, t('Ціни: Binance, CoinGecko. Наведіть на графік, щоб побачити ціну в будь-який момент.')));
  openModal(t('{0}: графік ціни', shown), body, { wide: true });

  const load = async () => {
    const request = ++requests;
    setChildren(buttons, RANGES.map((r) => {
      const b = h('button', { type: 'button', class: r.key === range ? 'segment current' : 'segment', 'aria-pressed': String(r.key === range), 'data-range': r.key }, t(r.label));
      b.addEventListener('click', () => {
        if (r.key === range) return;
        range = r.key;
        void load();
      });
      return b;
    }));
    setChildren(area, h('div', { class: 'chart-placeholder shimmer', 'aria-hidden': 'true' }));
    const current = RANGES.find((r) => r.key === range) ?? RANGES[1];
    try {
      const points = await engine.chartPoints(shown, range);
      if (request !== requests || !body.isConnected) return;
      const first = points[0];
      const last = points[points.length - 1];
      if (!first || !last) throw new Error(t('Немає даних для графіка'));
      const now = live?.usd ?? last.v;
      const moved = first.v > 0 ? ((now - first.v) / first.v) * 100 : 0;
      price.textContent = formatPrice(now);
      change.className = moved >= 0 ? 'chart-change up' : 'chart-change down';
      change.textContent = `${moved >= 0 ? '▲' : '▼'} ${Math.abs(moved).toFixed(2)}% · ${t(current?.label ?? '')}`;
      setChildren(area, drawPriceChart(points, range));
    } catch (e) {
      if (request !== requests || !body.isConnected) return;
      setChildren(area, h('p', { class: 'chart-error error-line' }, errorMessage(e)));
    }
  };
  void load();
}
