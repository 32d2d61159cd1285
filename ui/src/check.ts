// The check-claim page: it reads a check's code (from the address, or pasted inside the desktop
// window), shows what the check holds and claims it to the address given. No password: the code
// itself is the key.

import * as engine from './engine';
import { clearAddress, codeOfAddress, setUpClaimPage, WALLET_PAGE } from './claim/platform';
import { errorMessage, runBusy } from './shell/busy';
import { h, setChildren, type Child } from './shell/dom';
import { errorLine, field } from './shell/forms';
import { missingTexts, t } from './shell/i18n';
import { showToast } from './shell/toast';

const root = document.getElementById('app');

function logo(): HTMLElement {
  return h('div', { class: 'logo' }, h('img', { src: 'apple-touch-icon.png', alt: '', width: 72, height: 72 }), h('span', { class: 'logo-name' }, 'Quarnel'));
}

// Every view sits in the panel with the logo and the hint about the wallet below.
function show(state: string, ...content: Child[]): void {
  if (!root) return;
  document.title = t('Quarnel — чек');
  const create = h('a', { href: WALLET_PAGE, class: 'create-wallet' }, t('Створити гаманець'));
  setChildren(root, h('main', { class: 'start-panel check-page', 'data-claim': state },
    logo(),
    h('div', { class: 'claim-body' }, content),
    h('p', { class: 'hint claim-footer' }, t('Quarnel — некастодіальний гаманець: ключі лише у вас.'), ' ', create)));
}

function showFailure(e: unknown): void {
  console.error(e);
  show('failed', h('p', { class: 'claim-message' }, errorMessage(e)));
}

function showPasteForm(): void {
  const input = h('input', { type: 'text', name: 'code', autocomplete: 'off', spellcheck: 'false', placeholder: 'https://…' });
  const error = errorLine();
  const open = h('button', { type: 'submit', class: 'primary' }, t('Відкрити'));
  const form = h('form', { class: 'form' }, field(t('Посилання на чек або його код'), input), error, open);
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    void openCheck(input.value).catch(showFailure);
  });
  show('paste', h('h1', null, t('Вам чек')), form);
  input.focus();
}

async function openCheck(text: string): Promise<void> {
  show('checking', h('h1', null, t('Вам чек')), h('p', { class: 'muted' }, t('перевіряємо…')));
  const parsed = await engine.parseCheckCode(text);
  if (!parsed) {
    show('broken', h('h1', null, t('Посилання на чек пошкоджене')), h('p', { class: 'hint' }, t('Попросіть відправника надіслати його ще раз.')));
    return;
  }
  let balance: { amount: string; text: string };
  try {
    balance = await engine.checkBalance(parsed.chain, parsed.address);
  } catch (e) {
    console.error(e);
    show('unreadable', h('h1', null, t('Вам чек')), h('p', { class: 'claim-message' }, t('Не вдалося перевірити чек. Оновіть сторінку.')));
    return;
  }
  if (BigInt(balance.amount) === 0n) {
    show('claimed', h('h1', null, t('Чек уже забрали')), h('p', { class: 'hint' }, t('Гроші з цього чека вже отримано або відправник його відкликав.')));
    return;
  }
  const tron = parsed.chain === 'tron';
  const prefill = await engine.claimPrefill(parsed.chain).catch(() => null);
  const address = h('input', { type: 'text', name: 'to', autocomplete: 'off', spellcheck: 'false', placeholder: tron ? 'T…' : '0x…', value: prefill ?? '' });
  const error = errorLine();
  const claim = h('button', { type: 'submit', class: 'primary' }, t('Забрати'));
  const form = h('form', { class: 'form' },
    field(tron ? t('Ваша адреса TRON (T…)') : t('Ваша адреса BNB Smart Chain (0x…)'), address,
      prefill ? t("Підставили адресу вашого Quarnel з цього комп'ютера.") : null),
    h('p', { class: 'hint' }, t('Комісію мережі вже оплатив відправник: забрати можна без TRX чи BNB на балансі.')),
    error,
    claim);
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (claim.disabled) return;
    void runBusy(claim, error, async () => {
      const stop = engine.onEngineEvent('progress', ({ text: step }) => {
        if (claim.isConnected) claim.textContent = step;
      });
      let sent: { txid: string; explorer: string; amount: string };
      try {
        sent = await engine.claimCheck(parsed.code, address.value);
      } finally {
        stop();
      }
      const explorer = h('button', { type: 'button', class: 'explorer-button' }, t('Відкрити в оглядачі'));
      explorer.addEventListener('click', () => void engine.openExternal(sent.explorer).catch((e: unknown) => showToast(errorMessage(e), 'err')));
      show('done',
        h('div', { class: 'sent-mark' }, '✓'),
        h('h1', null, t('Гроші ваші!')),
        h('p', null, t('{0} USDT надіслано на вашу адресу. Підтвердження займе кілька секунд.', balance.text)),
        h('code', { class: 'txid' }, sent.txid),
        explorer);
    });
  });
  show('open', h('h1', null, t('Вам чек')),
    h('div', { class: 'check-gift', 'aria-hidden': 'true' }, '🎁'),
    h('div', { class: 'claim-amount' }, `${balance.text} USDT`),
    h('p', null, t('Вам надіслали чек у мережі {0}.', parsed.network)),
    form);
}

async function boot(): Promise<void> {
  const { pasting } = await setUpClaimPage();
  const code = codeOfAddress(location.search, location.hash);
  if (!code) {
    if (pasting) showPasteForm();
    else location.href = WALLET_PAGE;
  } else {
    clearAddress();
    await openCheck(code);
  }
  document.documentElement.dataset['ready'] = 'true';
}

declare global {
  interface Window {
    /// Texts that reached the screen without a catalogue entry (read by the tests).
    quarnelMissingTexts?: () => string[];
  }
}

Object.defineProperty(window, 'quarnelMissingTexts', { value: () => Array.from(missingTexts).sort() });
boot().catch(showFailure);
