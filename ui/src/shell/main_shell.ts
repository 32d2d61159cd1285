// The main shell: the side bar with the account switcher, the page buttons, the network switch
// and the lock button; the banners and the current page beside it.

import * as engine from '../engine';
import type { Account, AppStateView } from '../engine';
import { addWalletChoices } from '../screens/add_wallet';
import { drawHistoryPage } from '../screens/history';
import { drawPortfolio } from '../screens/portfolio';
import { h, setChildren } from './dom';
import { t } from './i18n';
import { kindLine } from './wallet_kind';
import { openModal } from './modal';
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
  const add = h('button', { type: 'button', role: 'menuitem', class: 'account-item add' }, t('＋ Додати гаманець'));
  add.addEventListener('click', () => {
    const list = h('div', { class: 'choices' });
    const dialog = openModal(t('Додати гаманець'), list);
    addWalletChoices(list, view, () => dialog.close());
  });
  menu.appendChild(add);
  return menu;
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
  accountButton.addEventListener('click', (ev) => {
    ev.stopPropagation();
    const show = menu.hidden;
    menu.hidden = !show;
    accountButton.setAttribute('aria-expanded', String(show));
    if (show) {
      // The menu closes on the next click anywhere.
      document.addEventListener('click', () => {
        menu.hidden = true;
        accountButton.setAttribute('aria-expanded', 'false');
      }, { once: true });
    }
  });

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
  const lockButton = h('button', { type: 'button', class: 'lock-button' }, t('🔒 Заблокувати'));
  lockButton.addEventListener('click', () => void runBusy(lockButton, null, lockApp));

  const banners = h('div', { class: 'banners' },
    testnet && h('div', { class: 'banner banner-testnet', role: 'note' },
      t('Тестові мережі: монети тут не мають цінності, тож у доларах не рахуються. Отримати їх можна з кранів (faucet).')));
  const area = h('section', { class: 'page', 'data-page': currentPage });

  const root = appRoot();
  root.dataset['screen'] = 'shell';
  setChildren(root, h('div', { class: 'shell' },
    h('aside', { class: 'sidebar' },
      h('div', { class: 'brand' }, h('img', { src: 'icon.svg', alt: '', width: 28, height: 28 }), h('span', null, 'Quarnel')),
      h('div', { class: 'account' }, accountButton, menu),
      pages,
      h('div', { class: 'sidebar-foot' }, networkSwitch, lockButton)),
    h('main', { class: 'content' }, banners, area)));

  const page = PAGES.find((p) => p.key === currentPage) ?? PAGES[0];
  // Every chain without a balance entry starts loading, and on the main networks the prices
  // (through their cache); the pages follow the engine's events.
  void engine.refreshAll(false).catch((e: unknown) => console.error(e));
  if (page) await page.draw(view, account, area);
}
