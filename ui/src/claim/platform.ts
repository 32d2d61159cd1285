// The claim page's platform setup: where the page runs, its language, the check code the address
// carries and where the wallet's own page is. The web build brings its own setup with the same
// shape; the page itself knows nothing of which one runs.

import * as engine from '../engine';
import { useLanguage } from '../shell/i18n';
import { announceMiniApp, type MiniAppWindow } from '../telegram';

/// The wallet's main page, for "no code" and the "Створити гаманець" link.
export const WALLET_PAGE = 'index.html';

/// Prepares the engine link and the interface language. Gives whether codes can be pasted
/// (inside the desktop window a check arrives as copied text, not as a link that opens here).
export async function setUpClaimPage(): Promise<{ pasting: boolean }> {
  if (engine.inHost()) {
    useLanguage((await engine.currentLanguage()).code);
    return { pasting: true };
  }
  // In a browser, and inside Telegram as its Mini App: Telegram first hears that the page is up.
  announceMiniApp(window as unknown as MiniAppWindow);
  if (!engine.engineAvailable()) throw new Error('Quarnel runs inside its desktop window or a browser only');
  useLanguage((await engine.currentLanguage()).code);
  return { pasting: false };
}

/// The check code of a page address: the "tgWebAppStartParam" query key; else, when the
/// fragment holds "tgWebApp", its own "tgWebAppStartParam" key or the "start_param" inside
/// "tgWebAppData"; else the whole fragment. Empty when there is none.
export function codeOfAddress(search: string, hash: string): string {
  const query = new URLSearchParams(search);
  const start = query.get('tgWebAppStartParam');
  if (start) return start;
  const fragment = hash.startsWith('#') ? hash.slice(1) : hash;
  if (fragment.includes('tgWebApp')) {
    const keys = new URLSearchParams(fragment);
    const own = keys.get('tgWebAppStartParam');
    if (own) return own;
    const data = keys.get('tgWebAppData');
    if (data) return new URLSearchParams(data).get('start_param') ?? '';
    return '';
  }
  return fragment;
}

/// Removes the query and the fragment from the address bar, so the code does not stay in sight
/// or in the history.
export function clearAddress(): void {
  history.replaceState(null, '', location.pathname);
}
