// The main shell: the side bar with the account switcher, the page buttons, the network switch
// and the lock button; the banners and the current page beside it.

import * as engine from '../engine';
import type { Account, AppStateView } from '../engine';
import { addWalletChoices } from '../screens/add_wallet';
import { drawEnergyPage } from '../screens/energy';
import { drawChecksPage } from '../screens/checks';
import { drawHistoryPage } from '../screens/history';
import { drawPortfolio } from '../screens/portfolio';
import { showProtectPage } from '../screens/protect';
import { showBuy } from '../screens/buy';
import { showReceivePicker } from '../screens/receive';
import { showSendPicker } from '../screens/send';
import { openSwap } from '../screens/swap';
import { inheritanceDialog } from '../screens/inheritance';
import { shamirBackupFlow } from '../screens/shamir';
import { showSettings } from '../screens/settings';
import { drawVaultPage } from '../screens/vault';
import { h, setChildren } from './dom';
import { t } from './i18n';
import { kindLine } from './wallet_kind';
import { openModal, type ModalHandle } from './modal';
import { appRoot, lockApp } from './route';
import { runBusy } from './busy';

export interface Page {
  key: string;
  glyph: string;
  label: string;  // the Ukrainian source
  draw(view: AppStateView, account: Account, area: HTMLElement): Promise<void> | void;
}

// The side bar's pages, in order. A page appears here once its screen exists.
const PAGES: readonly Page[] = [
  { key: 'portfolio', glyph: '◧', label: 'Портфель', draw: drawPortfolio },
  { key: 'history', glyph: '☰', label: 'Історія', draw: drawHistoryPage },
  { key: 'protect', glyph: '⛨', label: 'Захист', draw: showProtectPage },
  { key: 'vault', glyph: '🔒', label: 'Сейф BTC', draw: drawVaultPage },
  { key: 'energy', glyph: 'ϟ', label: 'Енергія TRON', draw: drawEnergyPage },
  { key: 'checks', glyph: '🎁', label: 'Чеки', draw: drawChecksPage },
];

let currentPage = PAGES[0]?.key ?? 'portfolio';

/// Back to the first page (after every lock).
export function resetPage(): void {
  currentPage = PAGES[0]?.key ?? 'portfolio';
}

/// The wallet the screens show: the one named by settings.currentId, else the first.
export function currentAccount(view: AppStateView): Account | undefined {
  return view.accounts.find((a) => a.id === view.settings.currentId) ?? view.accounts[0];
}

const avatarLetter = (name: string): string => (Array.from(name.trim())[0] ?? '?').toUpperCase();

function accountMenu(view: AppStateView, account: Account, redraw: () => Promise<void>): HTMLElement {
  const menu = h('div', { class: 'account-menu', role: 'menu', hidden: true });
  for (const wallet of view.accounts) {
    const item = h('button', {
      type: 'button',
      role: 'menuitem',
      class: wallet.id === account.id ? 'account-item current' : 'account-item',
      'aria-current': wallet.id === account.id ? 'true' : false,
      'data-id': wallet.id,
    },
    h('span', { class: 'avatar small' }, avatarLetter(wallet.name)),
    h('span', { class: 'account-item-name' }, wallet.name),
    h('span', { class: 'account-item-kind' }, wallet.kind === 'cold' ? t('холодний') : t('гарячий')));
    item.addEventListener('click', () => {
      if (wallet.id === account.id) return;
      void (async () => {
        await engine.saveSettings({ currentId: wallet.id });
        await engine.resetCaches();
        await redraw();
      })().catch((e: unknown) => console.error(e));
    });
    menu.appendChild(item);
  }
  if (account.kind === 'hot') {
    const backup = h('button', { type: 'button', role: 'menuitem', class: 'account-item shamir-backup' }, t('Копія частинами (Shamir)'));
    backup.addEventListener('click', () => shamirBackupFlow(account));
    menu.appendChild(backup);
  }
  const inheritance = h('button', { type: 'button', role: 'menuitem', class: 'account-item inheritance-entry' }, t('Спадщина'));
  inheritance.addEventListener('click', () => inheritanceDialog(account));
  menu.appendChild(inheritance);
  const add = h('button', { type: 'button', role: 'menuitem', class: 'account-item add' }, t('＋ Додати гаманець'));
  add.addEventListener('click', () => {
    // The dialog gives the focus back to the menu's button, as the item itself is hidden then.
    document.querySelector<HTMLElement>('.account-button')?.focus();
    // The choices are in place before the dialog opens, so the first one takes the focus.
    const list = h('div', { class: 'choices' });
    const close = { dialog: null as ModalHandle | null };
    addWalletChoices(list, view, () => close.dialog?.close());
    close.dialog = openModal(t('Додати гаманець'), list);
  });
  menu.appendChild(add);
  return menu;
}

/// The account menu from the mouse and the keyboard: the button opens it (Enter, Space, the
/// arrow keys); the arrow keys, Home and End move through its items; Escape closes it and gives
/// the focus back to the button; a click anywhere or Tab closes it too.
function wireAccountMenu(button: HTMLElement, menu: HTMLElement): void {
  const items = (): HTMLElement[] => Array.from(menu.querySelectorAll<HTMLElement>('[role=menuitem]'));
  let closeOnClick: (() => void) | null = null;
  const close = (focusButton: boolean) => {
    if (menu.hidden) return;
    menu.hidden = true;
    button.setAttribute('aria-expanded', 'false');
    if (closeOnClick) document.removeEventListener('click', closeOnClick);
    closeOnClick = null;
    if (focusButton) button.focus();
  };
  const open = (focus: 'first' | 'last' | null) => {
    if (menu.hidden) {
      menu.hidden = false;
      button.setAttribute('aria-expanded', 'true');
      // The menu closes on the next click anywhere.
      closeOnClick = () => close(false);
      document.addEventListener('click', closeOnClick, { once: true });
    }
    const list = items();
    const current = list.find((item) => item.classList.contains('current'));
    (focus === 'last' ? list[list.length - 1] : focus === 'first' ? current ?? list[0] : null)?.focus();
  };
  button.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (menu.hidden) open(ev.detail === 0 ? 'first' : null);  // detail 0: Enter or Space
    else close(false);
  });
  button.addEventListener('keydown', (ev) => {
    if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      open(ev.key === 'ArrowDown' ? 'first' : 'last');
    } else if (ev.key === 'Escape' && !menu.hidden) {
      ev.preventDefault();
      close(true);
    }
  });
  menu.addEventListener('keydown', (ev) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const move = (index: number) => {
      ev.preventDefault();
      list[(index + list.length) % list.length]?.focus();
    };
    if (ev.key === 'ArrowDown') move(at + 1);
    else if (ev.key === 'ArrowUp') move(at < 0 ? list.length - 1 : at - 1);
    else if (ev.key === 'Home') move(0);
    else if (ev.key === 'End') move(list.length - 1);
    else if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      close(true);
    } else if (ev.key === 'Tab') close(false);
  });
  // An item chosen with the keyboard closes the menu as a click does.
  menu.addEventListener('click', (ev) => {
    ev.stopPropagation();
    close(false);
  });
}

export async function renderShell(view: AppStateView): Promise<void> {
  const account = currentAccount(view);
  if (!account) throw new Error('the shell needs a wallet');
  const redraw = async () => renderShell(await engine.appState());
  const testnet = view.settings.mode === 'testnet';

  const menu = accountMenu(view, account, redraw);
  const accountButton = h('button', { type: 'button', class: 'account-button', 'aria-haspopup': 'menu', 'aria-expanded': 'false' },
    h('span', { class: 'avatar' }, avatarLetter(account.name)),
    h('span', { class: 'account-text' },
      h('span', { class: 'account-name' }, account.name),
      h('span', { class: 'account-kind' }, kindLine(account))),
    h('span', { class: 'caret', 'aria-hidden': 'true' }, '▾'));
  wireAccountMenu(accountButton, menu);

  const pages = h('nav', { class: 'pages' },
    PAGES.map((page) => {
      const button = h('button', {
        type: 'button',
        class: page.key === currentPage ? 'page-button current' : 'page-button',
        'aria-current': page.key === currentPage ? 'page' : false,
        'data-page': page.key,
      }, h('span', { class: 'glyph', 'aria-hidden': 'true' }, page.glyph), t(page.label));
      button.addEventListener('click', () => {
        currentPage = page.key;
        void redraw().catch((e: unknown) => console.error(e));
      });
      return button;
    }));

  const networkSwitch = h('button', {
    type: 'button',
    class: testnet ? 'network-switch testnet' : 'network-switch',
    title: t('Перемкнути основні / тестові мережі'),
  }, h('span', { class: 'dot', 'aria-hidden': 'true' }), testnet ? t('Тестові мережі') : t('Основні мережі'));
  networkSwitch.addEventListener('click', () => {
    void runBusy(networkSwitch, null, async () => {
      await engine.saveSettings({ mode: testnet ? 'mainnet' : 'testnet' });
      await engine.resetCaches();
      await redraw();
    });
  });
  const sendButton = h('button', { type: 'button', class: 'send-entry primary' }, t('Надіслати'));
  sendButton.addEventListener('click', () => void runBusy(sendButton, null, () => showSendPicker(view)));
  // The actions below the pages, in their order; sending has its own button above.
  const action = (key: string, glyph: string, label: string, open: () => Promise<void>): HTMLButtonElement => {
    const button = h('button', { type: 'button', class: 'action-button', 'data-action': key },
      h('span', { class: 'glyph', 'aria-hidden': 'true' }, glyph), label);
    button.addEventListener('click', () => void runBusy(button, null, open));
    return button;
  };
  const actions = [
    action('receive', '↓', t('Отримати'), showReceivePicker),
    action('swap', '⇄', t('Обмін'), openSwap),
    action('buy', '＋', t('Купити'), () => showBuy()),
    action('settings', '⚙', t('Налаштування'), showSettings),
  ];
  const lockButton = h('button', { type: 'button', class: 'lock-button' }, t('🔒 Заблокувати'));
  lockButton.addEventListener('click', () => void runBusy(lockButton, null, lockApp));

  const banners = h('div', { class: 'banners' },
    !engine.inHost() && h('div', { class: 'banner banner-web', role: 'note' },
      t('Веб-версія для тестування: тримайте тут лише невеликі суми. Ключі зашифровані паролем і зберігаються лише у цьому браузері.')),
    testnet && h('div', { class: 'banner banner-testnet', role: 'note' },
      t('Тестові мережі: монети тут не мають цінності, тож у доларах не рахуються. Отримати їх можна з кранів (faucet).')));
  const area = h('section', { class: 'page', 'data-page': currentPage });

  const root = appRoot();
  root.dataset['screen'] = 'shell';
  setChildren(root, h('div', { class: 'shell' },
    h('aside', { class: 'sidebar' },
      h('div', { class: 'brand' }, h('img', { src: 'apple-touch-icon.png', alt: '', width: 28, height: 28 }), h('span', null, 'Quarnel')),
      h('div', { class: 'account' }, accountButton, menu),
      sendButton,
      pages,
      h('nav', { class: 'actions-nav' }, actions),
      h('div', { class: 'sidebar-foot' }, networkSwitch, lockButton)),
    h('main', { class: 'content' }, banners, area)));

  const page = PAGES.find((p) => p.key === currentPage) ?? PAGES[0];
  // Every chain without a balance entry starts loading, and on the main networks the prices
  // (through their cache); the pages follow the engine's events.
  void engine.refreshAll(false).catch((e: unknown) => console.error(e));
  if (page) await page.draw(view, account, area);
}
