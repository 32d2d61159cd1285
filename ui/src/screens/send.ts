// The send dialog: choosing what to send, the recipient with its live check, the amount and,
// for Bitcoin, the fee rate; then the shared review-and-sign step and the sent result.

import * as engine from '../engine';
import type { AppStateView, Balance, BookEntry, ChainKey, ChainSnapshot } from '../engine';
import { errorMessage } from '../shell/busy';
import { h } from '../shell/dom';
import { errorLine, field, onSubmit, primaryButton } from '../shell/forms';
import { formatUnits, shortenMiddle } from '../shell/formats';
import { t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { reviewAndSign, showSent } from '../shell/review';
import { showToast } from '../shell/toast';
import { portfolioHooks } from './portfolio_hooks';

const EXCHANGES: readonly [string, string][] = [
  ['binance', 'Binance'], ['bybit', 'Bybit'], ['okx', 'OKX'], ['whitebit', 'WhiteBIT'], ['kucoin', 'KuCoin'],
  ['gate', 'Gate'], ['mexc', 'MEXC'], ['bitget', 'Bitget'], ['htx', 'HTX'], ['bingx', 'BingX'], ['kraken', 'Kraken'],
];

const isEvm = (chain: ChainKey): boolean => chain === 'eth' || chain === 'bsc';
const compatible = (a: ChainKey, b: ChainKey): boolean => a === b || (isEvm(a) && isEvm(b));

/// Chains whose balances changed by a send are loaded again after 4 s and after 20 s; screens
/// that show balances listen for "quarnel:balances" on the window.
export function refreshBalancesLater(chain: ChainKey): void {
  for (const delay of [4000, 20000]) {
    setTimeout(() => {
      void engine.loadChain(chain).then((snapshot) => {
        window.dispatchEvent(new CustomEvent('quarnel:balances', { detail: snapshot }));
      }, () => undefined);
    }, delay);
  }
}

const nonZero = (b: Balance): boolean => /[1-9]/.test(b.amount);

/// The shell's "Надіслати": the assets with a balance, then the send dialog of the one chosen.
export async function showSendPicker(view: AppStateView): Promise<void> {
  const snapshots = await engine.loadChains();
  const networks = await engine.networkTable(view.settings.mode);
  const rows: { chain: ChainKey; index: number; balance: Balance }[] = [];
  for (const snapshot of snapshots) {
    snapshot.balances.forEach((balance, index) => {
      if (nonZero(balance)) rows.push({ chain: snapshot.chain, index, balance });
    });
  }
  if (rows.length === 0) {
    showToast(t('На гаманці поки немає коштів'), 'err');
    return;
  }
  const list = h('div', { class: 'choices send-picker' });
  const dialog = openModal(t('Що надіслати?'), list, { wide: true });
  for (const row of rows) {
    const network = networks.find((n) => n.key === row.chain)?.name ?? row.chain;
    const item = h('button', { type: 'button', class: 'choice', 'data-chain': row.chain, 'data-symbol': row.balance.symbol },
      h('span', { class: 'choice-title' }, h('b', null, row.balance.symbol), ' · ', network),
      h('span', { class: 'choice-text' }, formatUnits(row.balance.amount, row.balance.decimals, 8)));
    item.addEventListener('click', () => {
      dialog.close();
      void showSend(view, row.chain, row.index).catch((e: unknown) => showToast(errorMessage(e), 'err'));
    });
    list.append(item);
  }
}

interface FormValues {
  index: number;
  to: string;
  amount: string;
  max: boolean;
  feeRate?: number | undefined;
  exchange: string;
}

/// The send dialog of `chain`, prefilled with the asset at `index` and `recipient` when given.
export async function showSend(view: AppStateView, chain: ChainKey, index = 0, recipient = ''): Promise<void> {
  let snapshot: ChainSnapshot;
  try {
    snapshot = await engine.loadChain(chain);
  } catch {
    showToast(t('Баланс ще не завантажено. Спробуйте оновити.'), 'err');
    return;
  }
  if (snapshot.error || snapshot.balances.length === 0) {
    showToast(t('Баланс ще не завантажено. Спробуйте оновити.'), 'err');
    return;
  }
  // The recipient check reads the chain's history; start loading it now.
  void engine.loadHistory(chain).catch(() => undefined);
  const networks = await engine.networkTable(view.settings.mode);
  const network = networks.find((n) => n.key === chain);
  const dialog = openModal(t('Надіслати: {0}', network?.name ?? chain), h('div'), { wide: true });
  const book = (await engine.addressBook().catch(() => [] as BookEntry[])).filter((e) => compatible(e.chain, chain));
  const rates = chain === 'btc' ? engine.btcFeeRates() : null;
  drawForm(dialog, view, snapshot, network?.native.symbol ?? '', book, rates,
    { index, to: recipient, amount: '', max: false, exchange: '' });
}

function placeholderFor(chain: ChainKey, testnet: boolean): string {
  if (chain === 'btc') return testnet ? 'tb1…' : 'bc1… / 1… / 3…';
  return chain === 'tron' ? 'T…' : '0x…';
}

function drawForm(
  dialog: ModalHandle,
  view: AppStateView,
  snapshot: ChainSnapshot,
  nativeSymbol: string,
  book: BookEntry[],
  rates: Promise<{ fastest: number; halfHour: number; hour: number; economy: number }> | null,
  values: FormValues,
): void {
  const chain = snapshot.chain;
  const mainnet = view.settings.mode === 'mainnet';
  const asset = h('select', { name: 'asset' },
    snapshot.balances.map((b, i) => h('option', { value: String(i), selected: i === values.index },
      t('{0} (баланс {1})', b.symbol, formatUnits(b.amount, b.decimals, 8)))));
  const to = h('input', {
    type: 'text', name: 'to', required: true, value: values.to, placeholder: placeholderFor(chain, !mainnet),
    autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false',
  });
  const recipientHint = h('div', { class: 'hint recipient-hint', 'aria-live': 'polite' });
  const exchange = mainnet ? h('select', { name: 'exchange' },
    h('option', { value: '' }, t('Гаманець (людина, інший гаманець)')),
    EXCHANGES.map(([key, name]) => h('option', { value: key, selected: key === values.exchange }, t('Біржа {0}', name)))) : null;
  const exchangeLine = h('div', { class: 'hint exchange-line' });
  const amount = h('input', { type: 'text', name: 'amount', placeholder: '0.00', value: values.amount, inputmode: 'decimal', autocomplete: 'off' });
  const all = h('button', { type: 'button', class: 'all-button' }, t('Усе'));
  const feeRate = chain === 'btc' ? h('select', { name: 'feeRate' }, h('option', { value: '' }, t('завантаження…'))) : null;
  const error = errorLine();
  const submit = primaryButton(t('Переглянути'));
  let max = values.max;

  const balance = (): Balance => snapshot.balances[Number(asset.value)] ?? (snapshot.balances[0] as Balance);

  // The hint under the recipient: nothing below 20 characters; a late answer for an older
  // text is dropped.
  let hintGeneration = 0;
  const updateHint = () => {
    const text = to.value.trim();
    const generation = ++hintGeneration;
    if (Array.from(text).length < 20) {
      recipientHint.textContent = '';
      recipientHint.className = 'hint recipient-hint';
      return;
    }
    void engine.checkRecipient(chain, text).then((check) => {
      if (generation !== hintGeneration) return;
      if (check.known) {
        recipientHint.textContent = '✓ ' + check.known.label;
        recipientHint.className = 'hint recipient-hint ok';
      } else if (check.lookalike || check.fromPoison) {
        recipientHint.textContent = t('⚠ Підозріла адреса — деталі на наступному кроці');
        recipientHint.className = 'hint recipient-hint danger';
      } else {
        recipientHint.textContent = t('Нова адреса: ви ще не надсилали на неї');
        recipientHint.className = 'hint recipient-hint';
      }
    }, () => {
      if (generation === hintGeneration) recipientHint.textContent = '';
    });
  };
  // The exchange's deposit terms from the service backend's data; an answer that comes after
  // the choice changed is dropped.
  let exchangeGeneration = 0;
  const updateExchangeLine = () => {
    const key = exchange?.value ?? '';
    const generation = ++exchangeGeneration;
    if (!key) {
      exchangeLine.replaceChildren();
      return;
    }
    exchangeLine.textContent = t('Перевіряю, що приймає біржа…');
    void engine.exchangeBlock({ exchange: key, symbol: balance().symbol, chain }).then((block) => {
      if (generation !== exchangeGeneration) return;
      if (block.text !== undefined) {
        exchangeLine.textContent = block.text;
        return;
      }
      exchangeLine.replaceChildren(
        block.warning ? h('div', { class: 'review-box danger' }, block.warning) : '',
        block.header ? h('div', null, block.header) : '',
        ...(block.lines ?? []).map((line) => h('div', { class: line.open ? 'deposit-open' : 'deposit-closed' }, line.text)),
        block.stale ? h('div', { class: 'muted' }, block.stale) : '');
    }, (e: unknown) => {
      if (generation === exchangeGeneration) exchangeLine.textContent = errorMessage(e);
    });
  };
  to.addEventListener('input', () => {
    updateHint();
    if (exchange && !exchange.value) {
      const entry = book.find((e) => e.exchange && e.address.trim().toLowerCase() === to.value.trim().toLowerCase());
      if (entry?.exchange) {
        exchange.value = entry.exchange;
        exchange.dispatchEvent(new Event('change'));
      }
    }
  });
  exchange?.addEventListener('change', updateExchangeLine);
  asset.addEventListener('change', () => {
    max = false;
    updateExchangeLine();
  });
  amount.addEventListener('input', () => {
    max = false;
  });
  all.addEventListener('click', () => {
    const b = balance();
    amount.value = formatUnits(b.amount, b.decimals);
    max = true;
  });

  let bookButton: HTMLButtonElement | null = null;
  let bookList: HTMLElement | null = null;
  if (book.length > 0) {
    bookButton = h('button', { type: 'button', class: 'book-button', title: t('Адресна книга') }, '📒');
    const list = h('div', { class: 'book-list', hidden: true });
    bookList = list;
    for (const entry of book) {
      const item = h('button', { type: 'button', class: 'book-item' }, h('b', null, entry.name), ' ', shortenMiddle(entry.address, 8));
      item.addEventListener('click', () => {
        to.value = entry.address;
        if (entry.exchange && exchange) {
          exchange.value = entry.exchange;
          updateExchangeLine();
        }
        list.hidden = true;
        updateHint();
      });
      list.append(item);
    }
    bookButton.addEventListener('click', () => {
      list.hidden = !list.hidden;
    });
  }

  if (feeRate && rates) {
    void rates.then((r) => {
      const choices: [string, number][] = [[t('Швидко (~10 хв)'), r.fastest], [t('~30 хв'), r.halfHour], [t('~1 год'), r.hour], [t('Економно'), r.economy]];
      feeRate.replaceChildren(...choices.map(([label, rate]) => h('option', {
        value: String(rate),
        selected: values.feeRate !== undefined ? rate === values.feeRate : rate === r.halfHour,
      }, t('{0}: {1} сат/vB', label, rate))));
    }, (e: unknown) => {
      error.textContent = t('Не вдалося отримати комісії: ') + errorMessage(e);
    });
  }

  const form = h('form', { class: 'form send-form', autocomplete: 'off' },
    field(t('Що надіслати'), asset),
    h('label', { class: 'field' }, h('span', { class: 'field-label' }, t('Адреса отримувача')),
      h('div', { class: 'row recipient-row' }, to, bookButton), bookList, recipientHint),
    exchange ? field(t('Куди надсилаєте'), exchange, exchangeLine) : null,
    h('label', { class: 'field' }, h('span', { class: 'field-label' }, t('Сума')), h('div', { class: 'row' }, amount, all)),
    feeRate ? field(t('Швидкість (комісія)'), feeRate) : null,
    error,
    h('div', { class: 'actions' }, submit));

  const current = (): FormValues => ({
    index: Number(asset.value),
    to: to.value.trim(),
    amount: amount.value,
    max,
    feeRate: feeRate && feeRate.value ? Number(feeRate.value) : undefined,
    exchange: exchange?.value ?? '',
  });

  onSubmit(form, submit, error, async () => {
    const entered = current();
    const b = balance();
    const request: engine.TransferRequest = { chain, to: entered.to };
    if (entered.max) request.max = true;
    else request.amount = await engine.parseAmount(entered.amount, b.decimals);
    if (b.token) request.token = b.token;
    if (chain === 'tron' && b.token) request.allowLowTrx = true;
    if (chain === 'btc') {
      if (entered.feeRate === undefined) throw new Error(t('Не вказано комісію'));
      request.feeRate = entered.feeRate;
    }
    const { id } = await engine.prepareTransfer(request);
    const reviewed = await engine.reviewPlan(id, entered.exchange ? { exchange: entered.exchange } : {});
    reviewAndSign(dialog, reviewed, {
      back: () => drawForm(dialog, view, snapshot, nativeSymbol, book, rates, entered),
      onSent: (sent) => {
        showSent(dialog, chain, sent, {
          hint: t('Підтвердження в мережі займе від кількох секунд (TRON, BSC) до ~10–60 хвилин (Bitcoin).'),
        });
        refreshBalancesLater(chain);
      },
    });
  });

  dialog.setBody(form);
  if (values.to) updateHint();
  updateExchangeLine();
}

// The portfolio's and the asset detail's "Надіслати": the dialog of that balance, else the picker.
portfolioHooks.send = (chain?: ChainKey, idx?: number): void => {
  void (async () => {
    const view = await engine.appState();
    if (chain) await showSend(view, chain, idx ?? 0);
    else await showSendPicker(view);
  })().catch((e: unknown) => showToast(errorMessage(e), 'err'));
};
