// The two charts, drawn as SVG from the engine's points: an asset's price chart with its pointer
// tracker, and the portfolio value chart. Hover shows value and date in the interface locale.

import { h } from '../shell/dom';
import { currentLocale, t } from '../shell/i18n';

export interface ChartPoint {
  t: number;
  v: number;
}

const SVG = 'http://www.w3.org/2000/svg';

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const el = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
  return el;
}

const one = (x: number): string => x.toFixed(1);
let gradientCount = 0;

/// Dollars as the chart labels show them: en-US, no fraction digits from 1000 up, two from 1 up,
/// up to six below 1.
export function chartPrice(x: number): string {
  const digits = Math.abs(x) >= 1000 ? { minimumFractionDigits: 0, maximumFractionDigits: 0 }
    : Math.abs(x) >= 1 ? { minimumFractionDigits: 2, maximumFractionDigits: 2 }
      : { minimumFractionDigits: 0, maximumFractionDigits: 6 };
  return new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', ...digits }).format(x);
}

const wholeDollars = (x: number): string =>
  new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD', maximumFractionDigits: 0, minimumFractionDigits: 0 }).format(x);

interface Plot {
  width: number;
  height: number;
  x(t: number): number;
  y(v: number): number;
}

// The line, the fading area under it (closing along `floor`) and, for the price chart, the grid.
function drawLine(points: readonly ChartPoint[], plot: Plot, floor: number, fade: number, label: string, grid: boolean): SVGSVGElement {
  const first = points[0] as ChartPoint;
  const last = points[points.length - 1] as ChartPoint;
  const up = last.v >= first.v;
  const colour = up ? 'var(--chart-up)' : 'var(--chart-down)';
  const root = svg('svg', { viewBox: `0 0 ${plot.width} ${plot.height}`, preserveAspectRatio: 'none', role: 'img', 'aria-label': label, class: up ? 'chart up' : 'chart down' });
  const id = `chart-fade-${++gradientCount}`;
  const defs = svg('defs', {});
  const gradient = svg('linearGradient', { id, x1: 0, y1: 0, x2: 0, y2: 1 });
  gradient.append(svg('stop', { offset: '0%', 'stop-color': colour, 'stop-opacity': fade }), svg('stop', { offset: '100%', 'stop-color': colour, 'stop-opacity': 0 }));
  defs.append(gradient);
  root.append(defs);
  if (grid) {
    for (const share of [0.25, 0.5, 0.75]) {
      root.append(svg('line', { x1: 0, x2: plot.width, y1: one(plot.height * share), y2: one(plot.height * share), class: 'chart-grid' }));
    }
  }
  const coords = points.map((p) => `${one(plot.x(p.t))},${one(plot.y(p.v))}`);
  const area = `M${one(plot.x(first.t))},${floor} L${coords.join(' L')} L${one(plot.x(last.t))},${floor} Z`;
  root.append(svg('path', { d: area, fill: `url(#${id})`, stroke: 'none' }));
  root.append(svg('path', { d: `M${coords.join(' L')}`, fill: 'none', stroke: colour, 'stroke-width': 2, 'vector-effect': 'non-scaling-stroke', 'stroke-linejoin': 'round', class: 'chart-line' }));
  return root;
}

/// The point nearest in time to `time` (the earlier on a tie).
export function nearestPoint(points: readonly ChartPoint[], time: number): ChartPoint {
  let best = points[0] as ChartPoint;
  for (const p of points) {
    if (Math.abs(p.t - time) < Math.abs(best.t - time)) best = p;
  }
  return best;
}

function trackerTime(time: number, range: string): string {
  const options: Intl.DateTimeFormatOptions = range === '1y'
    ? { day: '2-digit', month: 'short', year: 'numeric' }
    : { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' };
  return new Intl.DateTimeFormat(currentLocale(), options).format(new Date(time));
}

/// The price chart of `points` (at least two) for the range key `range`, with its tracker.
export function drawPriceChart(points: readonly ChartPoint[], range: string): HTMLElement {
  const values = points.map((p) => p.v);
  const min = Math.min(...values);
  const max = Math.max(...values);
  let pad = max - min;
  if (pad === 0) pad = max * 0.01;
  if (pad === 0) pad = 1;
  const lo = min - pad * 0.08;
  const hi = max + pad * 0.08;
  const first = points[0] as ChartPoint;
  const last = points[points.length - 1] as ChartPoint;
  const span = Math.max(1, last.t - first.t);
  const plot: Plot = {
    width: 600,
    height: 220,
    x: (t) => ((t - first.t) / span) * 600,
    y: (v) => (1 - (v - lo) / (hi - lo)) * 220,
  };
  const chart = drawLine(points, plot, 220, 0.32, t('Графік ціни'), true);
  const line = h('div', { class: 'tracker-line', hidden: true });
  const dot = h('div', { class: 'tracker-dot', hidden: true });
  const tip = h('div', { class: 'tracker-tip', hidden: true });
  const box = h('div', { class: 'price-chart' },
    chart,
    h('span', { class: 'chart-label high' }, chartPrice(max)),
    h('span', { class: 'chart-label low' }, chartPrice(min)),
    line, dot, tip);

  const track = (ev: PointerEvent) => {
    const rect = box.getBoundingClientRect();
    if (rect.width <= 0) return;
    const f = Math.min(1, Math.max(0, (ev.clientX - rect.left) / rect.width));
    const point = nearestPoint(points, first.t + f * (last.t - first.t));
    const px = (plot.x(point.t) / plot.width) * rect.width;
    const py = (plot.y(point.v) / plot.height) * rect.height;
    line.hidden = false;
    dot.hidden = false;
    tip.hidden = false;
    line.style.left = `${px}px`;
    dot.style.left = `${px}px`;
    dot.style.top = `${py}px`;
    const change = first.v > 0 ? ((point.v - first.v) / first.v) * 100 : 0;
    tip.replaceChildren(
      h('b', null, chartPrice(point.v)),
      ' ',
      h('span', { class: change >= 0 ? 'up' : 'down' }, `${change >= 0 ? '+' : ''}${change.toFixed(2)}%`),
      h('br'),
      h('span', { class: 'muted' }, trackerTime(point.t, range)));
    const tipWidth = tip.offsetWidth;
    tip.style.left = `${Math.min(Math.max(0, px - tipWidth / 2), Math.max(0, rect.width - tipWidth))}px`;
    tip.dataset['time'] = String(point.t);
    tip.dataset['value'] = String(point.v);
  };
  box.addEventListener('pointermove', track);
  box.addEventListener('pointerdown', track);
  box.addEventListener('pointerleave', () => {
    line.hidden = true;
    dot.hidden = true;
    tip.hidden = true;
  });
  return box;
}

/// The portfolio value chart of `points` over the last `rangeMs` (0: all of them).
export function drawValueChart(points: readonly ChartPoint[], rangeMs: number, now = Date.now()): HTMLElement {
  const kept = rangeMs > 0 ? points.filter((p) => p.t >= now - rangeMs) : [...points];
  if (kept.length < 2) {
    return h('p', { class: 'hint value-chart-empty' },
      t('Графік вартості з\'явиться після кількох оновлень: додаток запам\'ятовує баланс щопівгодини, поки відкритий.'));
  }
  const values = kept.map((p) => p.v);
  const min = Math.min(...values);
  const max = Math.max(...values);
  let s = min;
  let c = max;
  if (c - s < c * 0.002 || s === c) {
    s -= c * 0.01 + 1;
    c += c * 0.01 + 1;
  }
  const first = kept[0] as ChartPoint;
  const last = kept[kept.length - 1] as ChartPoint;
  const span = Math.max(1, last.t - first.t);
  const plot: Plot = {
    width: 600,
    height: 120,
    x: (t) => 4 + ((t - first.t) / span) * 592,
    y: (v) => 4 + (1 - (v - s) / (c - s)) * 112,
  };
  const difference = last.v - first.v;
  const percent = first.v === 0 ? 0 : (difference / first.v) * 100;
  const up = difference >= 0;
  const chart = drawLine(kept, plot, 120, 0.28, t('Графік вартості портфеля'), false);
  const tip = h('div', { class: 'tracker-tip', hidden: true });
  const box = h('div', { class: 'value-chart' }, chart, tip);
  box.addEventListener('pointermove', (ev) => {
    const rect = box.getBoundingClientRect();
    if (rect.width <= 0) return;
    const f = Math.min(1, Math.max(0, (ev.clientX - rect.left) / rect.width));
    const point = nearestPoint(kept, first.t + f * (last.t - first.t));
    tip.hidden = false;
    tip.replaceChildren(h('b', null, wholeDollars(point.v)), h('br'),
      h('span', { class: 'muted' }, new Intl.DateTimeFormat(currentLocale(), { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' }).format(new Date(point.t))));
    const px = (plot.x(point.t) / plot.width) * rect.width;
    tip.style.left = `${Math.min(Math.max(0, px - tip.offsetWidth / 2), Math.max(0, rect.width - tip.offsetWidth))}px`;
  });
  box.addEventListener('pointerleave', () => { tip.hidden = true; });
  return h('div', { class: 'value-chart-wrap' },
    h('div', { class: 'value-chart-head' },
      h('span', { class: up ? 'up' : 'down' }, `${up ? '▲' : '▼'} ${wholeDollars(Math.abs(difference))} (${Math.abs(percent).toFixed(1)}%)`),
      h('span', { class: 'muted' }, t('мін {0} · макс {1}', wholeDollars(min), wholeDollars(max)))),
    box);
}
