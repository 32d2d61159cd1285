// The swap dialog: the form (chain, what is paid and received, slippage), the checked quote, and
// the shared review, which for a token signs the approvals and the swap with one password.

import * as engine from '../engine';
import type { Balance, ChainKey, ChainSnapshot, SwapQuoteView, SwapToken } from '../engine';
import { runBusy } from '../shell/busy';
import { h } from '../shell/dom';
import { errorLine } from '../shell/forms';
import { formatAmount, formatUnits, formatUsd } from '../shell/formats';
import { t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { reviewAndSign, showSent } from '../shell/review';
import { syncSelect } from '../shell/select';
import { showToast } from '../shell/toast';
import { portfolioHooks } from './portfolio_hooks';

type SwapChain = 'eth' | 'bsc';

const SLIPPAGES = [50, 100, 300] as const;
/// What "Усе" leaves of the native coin for the fees.
const NATIVE_RESERVE: Record<SwapChain, bigint> = { eth: 3000000000000000n, bsc: 1000000000000000n };
const NATIVE_ADDRESS = '0xeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee';

interface SwapState {
  chain: SwapChain;
  from: number;
  to: number;
  amount: string;
  slippage: number;
}

const percent = (bps: number): string => String(bps / 100);
const isNative = (token: SwapToken): boolean => token.address.toLowerCase() === NATIVE_ADDRESS;

/// A token's balance among the chain's loaded balances, or null while they are not loaded.
function balanceOf(snapshot: ChainSnapshot | null, token: SwapToken): string | null {
  if (!snapshot || snapshot.error) return null;
  const found = snapshot.balances.find((b: Balance) =>
    isNative(token) ? b.token === undefined : b.token?.toLowerCase() === token.address.toLowerCase());
  return found ? found.amount : null;
}

function rate(quote: SwapQuoteView): string {
  const out = Number(quote.amountOut) / 10 ** quote.to.decimals;
  const paid = (Number(BigInt(quote.amountIn) - BigInt(quote.fee))) / 10 ** quote.from.decimals;
  if (!(paid > 0)) return '—';
  return String(Number((out / paid).toPrecision(6)));
}

/// `refresh` loads a chain's balances again; the dialog opens on Ethereum when asked, else on
/// BNB Smart Chain.
export async function showSwap(refresh: (chain: ChainKey) => void, chain?: ChainKey): Promise<void> {
  const view = await engine.appState();
  if (view.settings.mode !== 'mainnet') {
    showToast(t('Обмін доступний лише в основних мережах Ethereum і BNB Smart Chain'), 'err');
    return;
  }
  const networks = await engine.networkTable('mainnet');
  const names: Record<SwapChain, string> = {
    bsc: networks.find((n) => n.key === 'bsc')?.name ?? 'BNB Smart Chain',
    eth: networks.find((n) => n.key === 'eth')?.name ?? 'Ethereum',
  };
  const fee = await engine.swapFeeSetting();
  const state: SwapState = { chain: chain === 'eth' ? 'eth' : 'bsc', from: 0, to: 1, amount: '', slippage: SLIPPAGES[0] };
  const dialog = openModal(t('Обмін'), h('div'), { wide: true });
  dialog.root.classList.add('swap-dialog');
  await drawForm(dialog, state, names, fee, refresh);
}

function tokenSelect(name: string, tokens: SwapToken[], chosen: number): HTMLSelectElement {
  return h('select', { name, class: 'token-select' },
    tokens.map((token, i) => h('option', { value: String(i), selected: i === chosen }, token.symbol)));
}

async function drawForm(
  dialog: ModalHandle,
  state: SwapState,
  names: Record<SwapChain, string>,
  fee: { bps: number } | null,
  refresh: (chain: ChainKey) => void,
): Promise<void> {
  const tokens = await engine.swapTokens(state.chain);
  if (state.from >= tokens.length) state.from = 0;
  if (state.to >= tokens.length) state.to = Math.min(1, tokens.length - 1);
  let snapshot: ChainSnapshot | null = null;

  const switchBar = h('div', { class: 'segmented swap-chain', role: 'group' },
    (['bsc', 'eth'] as const).map((key) => {
      const b = h('button', {
        type: 'button', class: key === state.chain ? 'segment current' : 'segment',
        'aria-pressed': String(key === state.chain), 'data-chain': key,
      }, names[key]);
      b.addEventListener('click', () => {
        if (key === state.chain) return;
        state.amount = amount.value;
        state.chain = key;
        state.from = 0;
        state.to = 1;
        void drawForm(dialog, state, names, fee, refresh).catch((e: unknown) => showToast(String(e), 'err'));
      });
      return b;
    }));

  const fromBalance = h('span', { class: 'muted swap-balance', 'data-side': 'from' });
  const toBalance = h('span', { class: 'muted swap-balance', 'data-side': 'to' });
  const all = h('button', { type: 'button', class: 'chip all-button' }, t('Усе'));
  const amount = h('input', { type: 'text', name: 'amount', placeholder: '0', value: state.amount, inputmode: 'decimal', autocomplete: 'off' });
  const fromSelect = tokenSelect('from', tokens, state.from);
  const toSelect = tokenSelect('to', tokens, state.to);
  const flip = h('button', { type: 'button', class: 'round swap-flip', title: t('Поміняти місцями'), 'aria-label': t('Поміняти місцями') }, '⇅');
  const slippageChips = SLIPPAGES.map((bps) => {
    const chip = h('button', {
      type: 'button', class: bps === state.slippage ? 'segment current' : 'segment',
      'aria-pressed': String(bps === state.slippage), 'data-slippage': bps,
    }, percent(bps) + ' %');
    chip.addEventListener('click', () => {
      state.slippage = bps;
      for (const other of slippageChips) {
        const on = other === chip;
        other.className = on ? 'segment current' : 'segment';
        other.setAttribute('aria-pressed', String(on));
      }
    });
    return chip;
  });
  const error = errorLine();
  const getPrice = h('button', { type: 'button', class: 'primary get-price' }, t('Отримати ціну'));
  const second = t('Маршрут і ціну підбирає KyberSwap серед десятків бірж.');
  const hint = fee
    ? t('Комісія гаманця за обмін: {0} % від суми. Маршрут і ціну підбирає KyberSwap серед десятків бірж.', percent(fee.bps))
    : second;

  const showBalances = () => {
    const token = (i: number) => tokens[i] as SwapToken;
    const from = balanceOf(snapshot, token(state.from));
    const to = balanceOf(snapshot, token(state.to));
    fromBalance.textContent = from !== null ? t('Баланс: {0}', formatAmount(from, token(state.from).decimals)) : '';
    toBalance.textContent = to !== null ? t('Баланс: {0}', formatAmount(to, token(state.to).decimals)) : '';
  };
  fromSelect.addEventListener('change', () => {
    state.from = Number(fromSelect.value);
    showBalances();
  });
  toSelect.addEventListener('change', () => {
    state.to = Number(toSelect.value);
    showBalances();
  });
  flip.addEventListener('click', () => {
    [state.from, state.to] = [state.to, state.from];
    fromSelect.value = String(state.from);
    toSelect.value = String(state.to);
    syncSelect(fromSelect);
    syncSelect(toSelect);
    showBalances();
  });
  all.addEventListener('click', () => {
    const token = tokens[state.from] as SwapToken;
    const balance = balanceOf(snapshot, token);
    if (balance === null) return;
    let value = BigInt(balance);
    if (isNative(token)) value = value > NATIVE_RESERVE[state.chain] ? value - NATIVE_RESERVE[state.chain] : 0n;
    amount.value = formatUnits(value.toString(), token.decimals);
  });

  getPrice.addEventListener('click', () => void runBusy(getPrice, error, async () => {
    state.amount = amount.value;
    const from = tokens[state.from] as SwapToken;
    const to = tokens[state.to] as SwapToken;
    const amountIn = await engine.parseAmount(amount.value, from.decimals);
    const balance = balanceOf(snapshot, from);
    if (balance !== null && BigInt(balance) < BigInt(amountIn)) throw new Error(t('Недостатньо {0}', from.symbol));
    const quoted = await engine.getSwapQuote({ chain: state.chain, from: from.address, to: to.address, amountIn });
    await drawQuote(dialog, state, names, fee, refresh, quoted);
  }));

  const form = h('div', { class: 'form swap-form', 'data-chain': state.chain },
    switchBar,
    h('div', { class: 'swap-panel', 'data-side': 'from' },
      h('div', { class: 'swap-panel-head' }, h('span', { class: 'field-label' }, t('Віддаю')), fromBalance, all),
      h('div', { class: 'row' }, amount, fromSelect)),
    h('div', { class: 'swap-flip-row' }, flip),
    h('div', { class: 'swap-panel', 'data-side': 'to' },
      h('div', { class: 'swap-panel-head' }, h('span', { class: 'field-label' }, t('Отримую')), toBalance),
      h('div', { class: 'row' }, h('span', { class: 'muted swap-price' }, t('Ціна — після запиту')), toSelect)),
    h('div', { class: 'field' }, h('span', { class: 'field-label' }, t('Допустиме відхилення ціни')),
      h('div', { class: 'segmented swap-slippage' }, slippageChips)),
    h('div', { class: 'hint swap-hint' }, hint),
    error,
    h('div', { class: 'actions' }, getPrice));
  dialog.setBody(form);
  amount.focus();
  // The balances come when the chain's entry is loaded; a form drawn anew meanwhile ignores them.
  void engine.loadChain(state.chain).then((loaded) => {
    if (!form.isConnected) return;
    snapshot = loaded;
    showBalances();
  }, () => undefined);
}

function row(label: string, value: string): HTMLElement {
  return h('div', { class: 'review-row' }, h('span', { class: 'review-label' }, label), h('span', { class: 'review-value' }, value));
}

async function drawQuote(
  dialog: ModalHandle,
  state: SwapState,
  names: Record<SwapChain, string>,
  fee: { bps: number } | null,
  refresh: (chain: ChainKey) => void,
  quoted: { id: string; quote: SwapQuoteView },
): Promise<void> {
  const { quote } = quoted;
  const [minimum, usd] = await Promise.all([
    engine.minimumOut(quoted.id, state.slippage),
    engine.usdValue(quote.to.symbol, quote.amountOut, quote.to.decimals).catch(() => null),
  ]);
  const change = h('button', { type: 'button', class: 'back-button' }, t('Змінити'));
  const next = h('button', { type: 'button', class: 'primary continue-button' }, t('Продовжити'));
  const error = errorLine();
  change.addEventListener('click', () => void drawForm(dialog, state, names, fee, refresh));
  next.addEventListener('click', () => void runBusy(next, error, async () => {
    const prepared = await engine.prepareSwap(quoted.id, state.slippage);
    const options: engine.ReviewOptions = { signLabel: t('Підписати й обміняти') };
    if (prepared.info) options.info = [prepared.info];
    const reviewed = await engine.reviewPlan(prepared.id, options);
    reviewAndSign(dialog, reviewed, {
      back: () => void drawQuote(dialog, state, names, fee, refresh, quoted),
      onSent: (sent) => {
        showSent(dialog, state.chain, sent, {
          title: t('Обмін надіслано'),
          hint: t("Монети з'являться на балансі після підтвердження в мережі."),
        });
        const chain = state.chain;
        void engine.loadHistory(chain, true).catch(() => undefined);
        for (const delay of [6000, 20000]) setTimeout(() => refresh(chain), delay);
      },
    });
  }));
  const big = h('div', { class: 'review-head swap-quote-head' },
    h('div', { class: 'review-big' },
      `${formatAmount(quote.amountIn, quote.from.decimals)} ${quote.from.symbol} → ${formatAmount(quote.amountOut, quote.to.decimals)} ${quote.to.symbol}`),
    usd !== null ? h('div', { class: 'muted' }, '≈ ' + formatUsd(usd)) : null);
  dialog.setBody(h('div', { class: 'swap-quote', 'data-quote': quoted.id },
    big,
    h('div', { class: 'review-details' },
      row(t('Мережа'), names[state.chain]),
      row(t('Курс'), `1 ${quote.from.symbol} ≈ ${rate(quote)} ${quote.to.symbol}`),
      row(t('Мінімум отримаєте'), `${formatAmount(minimum, quote.to.decimals)} ${quote.to.symbol} (${percent(state.slippage)} %)`),
      quote.feeBps > 0 ? row(t('Комісія гаманця'), `${formatAmount(quote.fee, quote.from.decimals)} ${quote.from.symbol} (${percent(quote.feeBps)}%)`) : null,
      row(t('Комісія мережі'), '≈ ' + formatUsd(quote.gasUsd))),
    error,
    h('div', { class: 'actions' }, change, next)));
}

/// Loads a chain's balances again and tells the screens that show them.
function reloadBalances(chain: ChainKey): void {
  void engine.loadChain(chain).then((snapshot) => {
    window.dispatchEvent(new CustomEvent('quarnel:balances', { detail: snapshot }));
  }, () => undefined);
}

/// The side bar's "Обмін": the swap dialog, whose swaps reload the balances they moved.
export const openSwap = (): Promise<void> => showSwap(reloadBalances);

portfolioHooks.extraActions.push(() => {
  const button = h('button', { type: 'button', 'data-action': 'swap' }, t('⇄ Обмін'));
  button.addEventListener('click', () => void runBusy(button, null, () => showSwap(reloadBalances)));
  return button;
});
