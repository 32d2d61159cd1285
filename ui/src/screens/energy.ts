// The "TRON Energy" page: the current wallet's energy, what is staked and unstaking, what the
// network burns without energy and how much to stake; staking, unstaking and withdrawing go
// through the shared review. The engine keeps the snapshot (fresh for 30 s) and works out every
// figure; the page writes them in the current locale.

import * as engine from '../engine';
import type { Account, AppStateView, EnergySnapshot } from '../engine';
import { runBusy } from '../shell/busy';
import { h, setChildren, type Child } from '../shell/dom';
import { errorLine, onSubmit, primaryButton } from '../shell/forms';
import { currentLocale, t } from '../shell/i18n';
import { openModal, type ModalHandle } from '../shell/modal';
import { reviewAndSign, showSent } from '../shell/review';

// The card's body while the page is on screen.
let target: HTMLElement | null = null;

const whole = (n: number | string): string => new Intl.NumberFormat(currentLocale(), { maximumFractionDigits: 0 }).format(Number(n));
const day = (ms: number): string => new Intl.DateTimeFormat(currentLocale(), { day: 'numeric', month: 'long', year: 'numeric' }).format(new Date(ms));

function placeholders(): HTMLElement[] {
  return [0, 1, 2].map(() => h('div', { class: 'energy-row placeholder', 'aria-hidden': 'true' }, h('span', { class: 'shimmer' })));
}

function figure(key: string, label: string, value: string, sub: Child): HTMLElement {
  return h('div', { class: 'energy-figure', 'data-figure': key },
    h('span', { class: 'energy-label muted' }, label),
    h('span', { class: 'energy-value' }, value),
    h('span', { class: 'hint' }, sub));
}

function drawSnapshot(el: HTMLElement, snapshot: EnergySnapshot): void {
  el.dataset['state'] = snapshot.state;
  const f = snapshot.figures;
  if (snapshot.state === 'error' || !f) {
    setChildren(el, h('p', { class: 'error-line energy-error', role: 'alert' }, t('Не вдалося завантажити: {0}', snapshot.error ?? '')));
    return;
  }
  const figures = h('div', { class: 'energy-figures' },
    figure('energy', t('Енергія зараз'), whole(f.energyNow),
      f.transfers > 0 ? t('вистачить на {0} переказ(ів) USDT', f.transfers) : t('не вистачає на переказ USDT')),
    figure('staked', t('Застейкано'), `${f.stakedTrx} TRX`, t('≈ {0} енергії на добу', whole(f.energyPerDay))),
    figure('free', t('Вільно TRX'), `${f.freeTrx} TRX`, f.withdrawable ? t('ще {0} можна забрати', f.withdrawable) : null));

  const calculator = h('div', { class: 'energy-calculator' },
    h('p', null, h('b', null, t('Без енергії')),
      t(' мережа спалює за кожен переказ USDT ≈ {0}, а на адресу, де USDT ще не було, ≈ {1}.', f.burnHeld, f.burnNew)),
    h('p', null, h('b', null, t('Зі стейком')),
      t(' перекази безкоштовні: енергія відновлюється щодоби, а TRX лишаються вашими. Скільки застейкати:')),
    h('div', { class: 'energy-rows' }, f.rows.map((row) => h('div', { class: 'energy-row', 'data-per-day': row.transfersPerDay },
      h('span', null, t('Переказів на добу: {0}', row.transfersPerDay)),
      h('b', { class: 'energy-stake' }, `${whole(row.stakeTrx)} TRX`),
      h('span', { class: 'muted' }, t('економія ≈ {0} на місяць', row.saving))))),
    h('p', { class: 'hint' }, t('Співвідношення TRX → енергія залежить від усієї мережі й поступово змінюється. Зняти TRX зі стейку можна будь-коли, але повернуться вони через 14 днів.')));

  const unlocking = f.unfreezing.length > 0
    ? h('p', { class: 'energy-unfreezing' }, t('Розблоковуються: {0}', f.unfreezing.map((u) => `${u.amount} TRX — ${day(u.at)}`).join('; ')))
    : null;

  const actions = h('div', { class: 'actions energy-actions' });
  if (f.canWithdraw) {
    const withdraw = h('button', { type: 'button', 'data-action': 'withdraw' }, t('Забрати розблоковані TRX'));
    withdraw.addEventListener('click', () => showWithdraw());
    actions.append(withdraw);
  }
  if (f.canUnstake) {
    const unstake = h('button', { type: 'button', 'data-action': 'unstake' }, t('Зняти зі стейку'));
    unstake.addEventListener('click', () => showStakeDialog('unstake', f));
    actions.append(unstake);
  }
  const stake = h('button', { type: 'button', class: 'primary', 'data-action': 'stake' }, t('Застейкати TRX'));
  stake.addEventListener('click', () => showStakeDialog('stake', f));
  actions.append(stake);

  setChildren(el, figures, calculator, unlocking, actions);
}

/// Draws the snapshot: the kept one when it is fresh and not forced, else a new read with
/// placeholder rows meanwhile. The engine joins a read that runs instead of starting another.
async function load(force: boolean): Promise<void> {
  const el = target;
  if (!el) return;
  const kept = await engine.energySnapshot();
  if (el !== target || !el.isConnected) return;
  if (kept && kept.state !== 'loading' && kept.fresh && !force) {
    drawSnapshot(el, kept);
    return;
  }
  el.dataset['state'] = 'loading';
  setChildren(el, placeholders());
  const snapshot = await engine.loadEnergyPage(force);
  if (el !== target || !el.isConnected) return;
  drawSnapshot(el, snapshot);
}

// After a staking transaction: the result, then the page and the TRON balances read again.
function afterSent(dialog: ModalHandle, sent: { txid: string; explorer: string }): void {
  showSent(dialog, 'tron', sent, { title: t('Готово'), hint: t("Енергія з'явиться за кілька секунд після підтвердження.") });
  setTimeout(() => {
    void load(true).catch((e: unknown) => console.error(e));
    void engine.refreshChain('tron').catch((e: unknown) => console.error(e));
  }, 6000);
}

function showStakeDialog(type: 'stake' | 'unstake', figures: engine.EnergyFigures): void {
  const title = type === 'stake' ? t('Застейкати TRX для енергії') : t('Зняти TRX зі стейку');
  drawStakeForm(openModal(title, null, { wide: true }), type, figures, '');
}

function drawStakeForm(dialog: ModalHandle, type: 'stake' | 'unstake', figures: engine.EnergyFigures, typed: string): void {
  const staking = type === 'stake';
  const amount = h('input', {
    type: 'text',
    name: 'amount',
    inputmode: 'decimal',
    autocomplete: 'off',
    value: typed,
    placeholder: staking ? whole(figures.stakeForOne) : '',
  });
  const all = h('button', { type: 'button', class: 'link', 'data-action': 'all' }, t('Усе'));
  all.addEventListener('click', () => {
    amount.value = staking ? figures.stakeAll : figures.unstakeAll;
  });
  const error = errorLine();
  const submit = primaryButton(t('Далі'));
  const form = h('form', { class: 'form stake-form', autocomplete: 'off' },
    h('label', { class: 'field' }, h('span', { class: 'field-label' }, t('Скільки TRX')), h('div', { class: 'row' }, amount, all)),
    h('p', { class: 'hint' }, staking
      ? t('На рахунку лишимо 2 TRX на комісії.')
      : t('Енергія від цих TRX зникне одразу, а TRX повернуться через 14 днів.')),
    error,
    h('div', { class: 'actions' }, submit));
  onSubmit(form, submit, error, async () => {
    const entered = amount.value;
    const sun = await engine.parseAmount(entered, 6);
    const { id } = await engine.prepareTronResourceTx({ type, amount: sun });
    const reviewed = await engine.reviewPlan(id);
    reviewAndSign(dialog, reviewed, {
      back: () => drawStakeForm(dialog, type, figures, entered),
      onSent: (sent) => afterSent(dialog, sent),
    });
  });
  dialog.setBody(form);
}

function showWithdraw(): void {
  const dialog = openModal(t('Забрати TRX'), h('p', { class: 'muted' }, t('Готуємо транзакцію…')), { wide: true });
  void (async () => {
    try {
      const { id } = await engine.prepareTronResourceTx({ type: 'withdraw' });
      const reviewed = await engine.reviewPlan(id);
      if (!dialog.root.isConnected) {
        void engine.dropPlan(id).catch(() => undefined);
        return;
      }
      reviewAndSign(dialog, reviewed, { onSent: (sent) => afterSent(dialog, sent) });
    } catch (e) {
      console.error(e);
      dialog.setBody(h('p', { class: 'error-line', role: 'alert' }, e instanceof Error ? e.message : String(e)));
    }
  })();
}

export async function drawEnergyPage(_view: AppStateView, _account: Account, area: HTMLElement): Promise<void> {
  const body = h('div', { class: 'energy-body', 'data-state': 'loading' });
  const refresh = h('button', { type: 'button', class: 'round', title: t('Оновити'), 'aria-label': t('Оновити'), 'data-action': 'refresh' }, '⟳');
  refresh.addEventListener('click', () => void runBusy(refresh, null, () => load(true)));
  setChildren(area,
    h('header', { class: 'page-head' }, h('h1', null, t('Енергія TRON'))),
    h('section', { class: 'card energy' },
      h('div', { class: 'card-head' }, h('h2', null, t('Енергія TRON: дешеві перекази USDT')), refresh),
      body));
  target = body;
  await load(false);
}
