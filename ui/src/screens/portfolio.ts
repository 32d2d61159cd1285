// The portfolio: the total value with its 24-hour change, the value chart, the assets table and
// the wallet's own addresses. The engine loads the balances and sends each change as an event;
// the page redraws the hero from the engine's view.

import * as engine from '../engine';
import type { Account, AppStateView, AssetRow, PortfolioView } from '../engine';
import { copyToClipboard } from '../shell/clipboard';
import { append, h, setChildren } from '../shell/dom';
import { formatUsd, shortenMiddle } from '../shell/formats';
import { t } from '../shell/i18n';
import { runBusy } from '../shell/busy';
import { showToast } from '../shell/toast';
import { drawValueChart } from './charts';
import { showAssetDetail } from './asset_detail';
import { buyActionButton } from './buy';
import { assetRowElement } from './asset_row';
import { showReceivePicker } from './receive';
import { portfolioHooks } from './portfolio_hooks';
import './swap';
import { kindLine } from '../shell/wallet_kind';

interface Range {
  ms: number;
  label: string;
}

const RANGES: readonly Range[] = [
  { ms: 86400000, label: '24 год' },
  { ms: 604800000, label: '7 дн' },
  { ms: 2592000000, label: '30 дн' },
  { ms: 0, label: 'Усе' },
];

// Kept across redraws for the life of the page.
let chartRange = 604800000;
let showZero = false;
let hero: HTMLElement | null = null;
let heroButtons: HTMLElement | null = null;
let redrawing: Promise<void> | null = null;
let redrawAgain = false;

// The hero's action buttons, made once for each drawing of the page.
function heroActions(): HTMLElement {
  const buttons = h('div', { class: 'hero-actions' });
  if (portfolioHooks.send) {
    const send = portfolioHooks.send;
    buttons.append(h('button', { type: 'button', class: 'primary', 'data-action': 'send', on: { click: () => send() } }, t('↑ Надіслати')));
  }
  buttons.append(h('button', { type: 'button', 'data-action': 'receive', on: { click: () => showReceivePicker() } }, t('↓ Отримати')));
  buttons.append(buyActionButton());
  for (const extra of portfolioHooks.extraActions) buttons.append(extra());
  const refresh = h('button', { type: 'button', class: 'round', title: t('Оновити'), 'aria-label': t('Оновити'), 'data-action': 'refresh' }, '⟳');
  refresh.addEventListener('click', () => void runBusy(refresh, null, async () => {
    await engine.refreshAll(true);
    await redrawHero();
  }));
  buttons.append(refresh);
  return buttons;
}

// Fills the hero card around its action buttons, which stay the same nodes in the document:
// the balances arrive one chain at a time and each redraws the hero, and a press and release
// on either side of a redraw would otherwise land on two different buttons and click neither.
function fillHero(card: HTMLElement, view: PortfolioView, buttons: HTMLElement): void {
  let sub: HTMLElement;
  if (view.testnet) sub = h('p', { class: 'hero-sub muted' }, t('тестові монети не мають ціни'));
  else if (view.priceError && !view.pricesPresent) sub = h('p', { class: 'hero-sub down' }, t('курс недоступний: {0}', view.priceError));
  else if (view.total > 0) {
    const up = view.change >= 0;
    sub = h('p', { class: up ? 'hero-sub up' : 'hero-sub down' },
      `${up ? '▲' : '▼'} ${formatUsd(Math.abs(view.change))} (${Math.abs(view.percent).toFixed(2)}%) `, t('за 24 год'));
  } else sub = h('p', { class: 'hero-sub muted' }, t('поповніть гаманець, щоб почати'));

  const loadingMark = view.loading ? h('span', { class: 'spinner', 'aria-label': '…' }) : null;
  const label = h('p', { class: 'hero-label' }, t('Загальний баланс{0}', ''), loadingMark);
  const total = view.testnet ? h('p', { class: 'hero-total muted' }, '—') : h('p', { class: 'hero-total' }, formatUsd(view.total));

  const priced = view.rows.filter((r) => r.value > 0);
  let strip: HTMLElement | null = null;
  if (priced.length > 0 && view.total > 0) {
    const share = (r: AssetRow) => ((r.value / view.total) * 100).toFixed(1);
    strip = h('div', { class: 'allocation' },
      h('div', { class: 'allocation-bar' }, priced.map((r) => h('span', {
        class: 'allocation-segment',
        style: `width:${(r.value / view.total) * 100}%;background:${r.display.colour}`,
        title: `${r.b.symbol} ${share(r)}%`,
      }))),
      h('div', { class: 'allocation-legend' }, priced.slice(0, 6).map((r) => h('span', { class: 'legend-item' },
        h('span', { class: 'legend-dot', style: `background:${r.display.colour}` }),
        r.b.symbol + ((r.b.symbol === 'USDT' || r.b.symbol === 'USDC') && r.chain !== 'btc' ? ` ${r.display.standard}` : ''),
        h('span', { class: 'muted' }, ` ${share(r)}%`)))));
  }
  for (const child of Array.from(card.childNodes)) if (child !== buttons) child.remove();
  if (buttons.parentNode !== card) card.append(buttons);
  buttons.before(label, total, sub);
  if (strip) buttons.after(strip);
  card.dataset['total'] = String(view.total);
}

function chartCard(points: engine.ChartPointList): HTMLElement {
  const ranges = h('div', { class: 'segmented' }, RANGES.map((r) => {
    const b = h('button', { type: 'button', class: r.ms === chartRange ? 'segment current' : 'segment', 'aria-pressed': String(r.ms === chartRange), 'data-range': r.ms }, t(r.label));
    b.addEventListener('click', () => {
      chartRange = r.ms;
      void redrawHero();
    });
    return b;
  }));
  return h('section', { class: 'card chart-card', 'data-points': points.length },
    h('div', { class: 'card-head' }, h('h2', null, t('Вартість портфеля')), ranges),
    drawValueChart(points, chartRange));
}

function assetsCard(view: PortfolioView): HTMLElement {
  const nonZero = view.rows.filter((r) => r.b.amount !== '0');
  const shown = showZero || nonZero.length === 0 ? view.rows : nonZero;
  const hidden = view.rows.length - shown.length;
  const pending = view.chains.filter((c) => c.state !== 'loaded');
  const zeroSwitch = h('input', { type: 'checkbox', checked: showZero, name: 'show-zero' });
  zeroSwitch.addEventListener('change', () => {
    showZero = zeroSwitch.checked;
    void redrawHero();
  });
  return h('section', { class: 'card assets' },
    h('div', { class: 'card-head' }, h('h2', null, t('Активи')),
      h('label', { class: 'check small' }, zeroSwitch, t('Показувати нульові'))),
    h('div', { class: 'asset-table', role: 'table' },
      h('div', { class: 'asset-head', role: 'row' },
        h('span', null, t('Актив')), h('span', null, t('Ціна')), h('span', null, t('Кількість')), h('span', null, t('Вартість'))),
      shown.map((row) => assetRowElement(row, () => showAssetDetail(row.chain, row.idx))),
      pending.map((c) => h('div', { class: 'asset-row placeholder', 'data-chain': c.chain, 'aria-hidden': 'true' }, h('span', { class: 'shimmer' })))),
    hidden > 0 && pending.length === 0 && h('p', { class: 'hint hidden-note' }, t('Сховано активів з нульовим балансом: {0}', hidden)),
    view.chains.filter((c) => c.error !== undefined).map((c) => {
      const retry = h('button', { type: 'button', class: 'link', 'data-retry': c.chain }, t('Повторити'));
      retry.addEventListener('click', () => void runBusy(retry, null, async () => {
        await engine.refreshChain(c.chain);
        await redrawHero();
      }));
      return h('p', { class: 'chain-error', 'data-chain': c.chain }, t('{0}: не вдалося завантажити ({1})', c.name, c.error ?? ''), ' ', retry);
    }));
}

function addressesCard(view: PortfolioView): HTMLElement {
  return h('section', { class: 'card addresses' },
    h('div', { class: 'card-head' }, h('h2', null, t('Мої адреси')), h('span', { class: 'hint' }, t('Натисніть, щоб скопіювати'))),
    h('div', { class: 'address-cards' }, view.chains.map((c) => {
      const address = c.receive ?? '';
      const b = h('button', { type: 'button', class: 'address-card', disabled: address === '', 'data-chain': c.chain, 'data-address': address, title: address },
        h('span', { class: 'legend-dot', style: `background:${c.colour}` }),
        h('span', { class: 'address-name' }, c.name),
        h('code', { class: 'address-short' }, address ? shortenMiddle(address, 10) : '…'),
        h('span', { class: 'copy-mark', 'aria-hidden': 'true' }, '⧉'));
      b.addEventListener('click', () => void (async () => {
        if (await copyToClipboard(address)) showToast(t('Адресу скопійовано'));
        else showToast(t('Не вдалося скопіювати'), 'err');
      })());
      return b;
    })));
}

async function drawHeroNow(): Promise<void> {
  const target = hero;
  if (!target || !target.isConnected) return;
  const view = await engine.portfolioView();
  let points: engine.ChartPointList = [];
  if (!view.testnet) {
    if (view.snapshotDue) await engine.recordSnapshot(view.walletId, view.total).catch((e: unknown) => console.error(e));
    points = await engine.valueSnapshots(view.walletId).catch(() => []);
  }
  if (target !== hero || !target.isConnected) return;
  let card = target.querySelector<HTMLElement>(':scope > .card.hero');
  if (!card || !heroButtons) {
    heroButtons = heroActions();
    card = h('section', { class: 'card hero' });
    target.replaceChildren(card);
  }
  fillHero(card, view, heroButtons);
  while (card.nextSibling) card.nextSibling.remove();
  append(target, [!view.testnet && chartCard(points), assetsCard(view), addressesCard(view)]);
  target.dataset['loading'] = String(view.loading);
  target.dataset['generation'] = String(view.generation);
}

/// Redraws the portfolio when it is on screen; calls that arrive meanwhile are folded into one
/// more redraw after the current one.
export function redrawHero(): Promise<void> {
  if (redrawing) {
    redrawAgain = true;
    return redrawing;
  }
  redrawing = (async () => {
    try {
      do {
        redrawAgain = false;
        await drawHeroNow();
      } while (redrawAgain);
    } finally {
      redrawing = null;
    }
  })();
  return redrawing;
}

let subscribed = false;
function followEngine(): void {
  if (subscribed) return;
  subscribed = true;
  engine.onEngineEvent('balances', () => void redrawHero().catch((e: unknown) => console.error(e)));
  engine.onEngineEvent('prices', () => void redrawHero().catch((e: unknown) => console.error(e)));
}

export async function drawPortfolio(_view: AppStateView, account: Account, area: HTMLElement): Promise<void> {
  followEngine();
  const root = h('div', { class: 'portfolio-body' });
  setChildren(area,
    h('header', { class: 'page-head' },
      h('h1', { class: 'wallet-name' }, account.name),
      h('span', { class: account.kind === 'cold' ? 'kind-badge cold' : 'kind-badge' }, kindLine(account))),
    root);
  hero = root;
  heroButtons = null;
  await redrawHero();
}
