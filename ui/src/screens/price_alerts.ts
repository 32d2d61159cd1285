// Price alerts of one asset: the alerts set, each with its delete button, and the form that
// adds one. The engine checks them at every price refresh and notifies once per alert.

import * as engine from '../engine';
import { errorMessage } from '../shell/busy';
import { h } from '../shell/dom';
import { formatPrice } from '../shell/formats';
import { t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { onSubmit, errorLine } from '../shell/forms';

export async function showPriceAlerts(symbol: string): Promise<void> {
  const dialog = openModal(t('Сповіщення: {0}', symbol), h('div', { class: 'shimmer' }));
  await drawAlerts(dialog, symbol);
}

async function drawAlerts(dialog: ModalHandle, symbol: string): Promise<void> {
  let alerts: engine.PriceAlert[] = [];
  let current: number | null = null;
  try {
    const [list, price] = await Promise.all([engine.priceAlerts(symbol), engine.priceOf(symbol)]);
    alerts = list;
    current = price?.usd ?? null;
  } catch (e) {
    dialog.setBody(h('p', { class: 'error-line' }, errorMessage(e)));
    return;
  }
  if (!dialog.root.isConnected) return;
  const list = h('div', { class: 'alert-list' }, alerts.map((a) => {
    const remove = h('button', { type: 'button', class: 'link', 'data-remove': a.id }, t('Видалити'));
    remove.addEventListener('click', () => void (async () => {
      await engine.removePriceAlert(a.id);
      await drawAlerts(dialog, symbol);
    })().catch((e: unknown) => console.error(e)));
    return h('div', { class: 'alert-item', 'data-id': a.id }, h('span', null, `${a.op === 'above' ? t('Вище') : t('Нижче')} ${formatPrice(a.price)}`), remove);
  }));
  const op = h('select', { name: 'op', 'aria-label': t('Ціна вище') },
    h('option', { value: 'above' }, t('Ціна вище')),
    h('option', { value: 'below' }, t('Ціна нижче')));
  const price = h('input', { type: 'text', name: 'price', inputmode: 'decimal', placeholder: current !== null ? current.toFixed(2) : '', autocomplete: 'off' });
  const error = errorLine();
  const add = h('button', { type: 'submit', class: 'primary' }, t('Додати'));
  const form = h('form', { class: 'form alert-form' }, h('div', { class: 'row' }, op, price), error, h('div', { class: 'actions' }, add));
  onSubmit(form, add, error, async () => {
    await engine.addPriceAlert(symbol, op.value === 'below' ? 'below' : 'above', price.value);
    await drawAlerts(dialog, symbol);
  });
  dialog.setBody(h('div', { class: 'price-alerts', 'data-symbol': symbol },
    h('p', { class: 'hint' }, t('Зараз 1 {0} = {1}. Сповіщення прийде на цьому комп\'ютері один раз, поки додаток відкритий.', symbol, current !== null ? formatPrice(current) : '—')),
    list,
    form));
}
