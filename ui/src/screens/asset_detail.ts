// The asset detail: the amount and its value, the receive address, and the ways on from there:
// the price chart, a price alert, receiving and sending.

import * as engine from '../engine';
import type { ChainKey } from '../engine';
import { h } from '../shell/dom';
import { formatAmount, formatPrice, formatUsd } from '../shell/formats';
import { t } from '../shell/i18n';
import { openModal, setNextModalOnClose } from '../shell/modal';
import { showPriceChart } from './price_chart';
import { showPriceAlerts } from './price_alerts';
import { assetIcon } from './asset_row';
import { portfolioHooks } from './portfolio_hooks';
import { showReceive } from './receive';

export async function showAssetDetail(chain: ChainKey, idx: number): Promise<void> {
  const view = await engine.portfolioView();
  const row = view.rows.find((r) => r.chain === chain && r.idx === idx);
  const state = view.chains.find((c) => c.chain === chain);
  if (!row || !state) return;
  const hasChart = await engine.hasChart(row.b.symbol);
  const title = `${row.b.symbol} · ${row.display.chainName}${row.b.token !== undefined ? ` (${row.display.standard})` : ''}`;
  const dialog = openModal(title, null);
  const reopen = () => {
    void engine.portfolioView().then((v) => {
      if (v.chains.find((c) => c.chain === chain)?.state === 'loaded') void showAssetDetail(chain, idx);
    });
  };

  const actions = h('div', { class: 'detail-actions' });
  if (hasChart) {
    actions.append(h('button', { type: 'button', 'data-action': 'chart', on: { click: () => {
      dialog.close();
      setNextModalOnClose(reopen);
      showPriceChart(row.b.symbol, row.price);
    } } }, t('📈 Графік')));
  }
  if (!view.testnet && row.price && row.b.symbol !== 'USDT' && row.b.symbol !== 'USDC') {
    actions.append(h('button', { type: 'button', 'data-action': 'alerts', on: { click: () => {
      dialog.close();
      setNextModalOnClose(reopen);
      void showPriceAlerts(row.b.symbol);
    } } }, t('🔔 Сповістити про ціну')));
  }
  actions.append(h('button', { type: 'button', 'data-action': 'receive', on: { click: () => {
    dialog.close();
    void showReceive(chain);
  } } }, t('↓ Отримати')));
  if (portfolioHooks.send) {
    const send = portfolioHooks.send;
    actions.append(h('button', { type: 'button', class: 'primary', 'data-action': 'send', disabled: row.b.amount === '0', on: { click: () => {
      dialog.close();
      send(chain, idx);
    } } }, t('↑ Надіслати')));
  }

  dialog.setBody(h('div', { class: 'asset-detail', 'data-chain': chain, 'data-symbol': row.b.symbol },
    assetIcon(row, true),
    h('p', { class: 'detail-amount' }, `${formatAmount(row.b.amount, row.b.decimals)} ${row.b.symbol}`),
    row.price && h('p', { class: 'detail-value muted' }, `${formatUsd(row.value)} · 1 ${row.b.symbol} = ${formatPrice(row.price.usd)}`),
    state.receive && h('code', { class: 'address full' }, state.receive),
    actions));
}
