// One asset as the screens draw it: its icon, its name line, and the row of the assets table
// (which the send dialog's asset picker uses too).

import type { AssetRow } from '../engine';
import { h } from '../shell/dom';
import { formatAmount, formatPrice, formatUsd } from '../shell/formats';

/// The asset icon in its colour with its glyph, and for tokens a dot in the chain's colour.
export function assetIcon(row: Pick<AssetRow, 'b' | 'display'>, large = false): HTMLElement {
  return h('span', { class: large ? 'asset-icon large' : 'asset-icon', style: `background:${row.display.colour}`, 'aria-hidden': 'true' },
    row.display.glyph,
    row.b.token !== undefined && h('span', { class: 'chain-dot', style: `background:${row.display.chainColour}` }));
}

/// The asset's second line: the chain and standard for tokens, the coin's name for natives.
export const assetSubline = (row: Pick<AssetRow, 'b' | 'display'>): string =>
  row.b.token !== undefined ? `${row.display.chainName} · ${row.display.standard}` : row.display.name;

const changeText = (change: number): string => `${change >= 0 ? '+' : ''}${change.toFixed(2)}%`;

/// One row of the assets table (also the send picker's).
export function assetRowElement(row: AssetRow, onPress: () => void): HTMLElement {
  const el = h('button', { type: 'button', class: 'asset-row', 'data-chain': row.chain, 'data-symbol': row.b.symbol, 'data-idx': row.idx },
    h('span', { class: 'asset-cell asset-name' }, assetIcon(row),
      h('span', { class: 'asset-text' }, h('b', null, row.b.symbol), h('span', { class: 'muted' }, assetSubline(row)))),
    h('span', { class: 'asset-cell asset-price' }, row.price
      ? [h('span', null, formatPrice(row.price.usd)), h('span', { class: row.price.change24h >= 0 ? 'up' : 'down' }, changeText(row.price.change24h))]
      : '—'),
    h('span', { class: 'asset-cell asset-amount' }, formatAmount(row.b.amount, row.b.decimals)),
    h('span', { class: 'asset-cell asset-value' }, row.price ? h('b', null, formatUsd(row.value)) : '—'));
  el.addEventListener('click', onPress);
  return el;
}
