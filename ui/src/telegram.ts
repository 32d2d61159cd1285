// The claim page as a Telegram Mini App: telling Telegram the page is ready, and reading the
// check's code from where Telegram (or a plain link) puts it.

/// The origin of Telegram's web client, the only parent frame the two events are posted to.
export const TELEGRAM_WEB_ORIGIN = 'https://web.telegram.org';

/// What this module needs of the page's window; the tests pass stand-ins.
export interface MiniAppWindow {
  TelegramWebviewProxy?: { postEvent(eventType: string, eventData: string): void };
  parent: { postMessage(message: string, targetOrigin: string): void } | null;
  self?: unknown;
}

/// Posts "web_app_ready" and then "web_app_expand": through Telegram's web-view proxy object
/// when the page runs in Telegram's app, else to the parent frame when the page is framed (the
/// web client). Errors are ignored: outside Telegram nobody listens.
export function announceMiniApp(win: MiniAppWindow): void {
  for (const eventType of ['web_app_ready', 'web_app_expand']) {
    try {
      const proxy = win.TelegramWebviewProxy;
      if (proxy && typeof proxy.postEvent === 'function') {
        proxy.postEvent(eventType, '');
      } else if (win.parent && win.parent !== (win.self ?? win)) {
        win.parent.postMessage(JSON.stringify({ eventType, eventData: '' }), TELEGRAM_WEB_ORIGIN);
      }
    } catch {
      // not inside Telegram
    }
  }
}

/// The check code of a page address: the query key "tgWebAppStartParam"; else, when the
/// fragment carries Telegram's launch keys, its "tgWebAppStartParam" or the "start_param" inside
/// "tgWebAppData" (empty without either); else the whole fragment.
export function checkCodeOf(search: string, hash: string): string {
  const direct = new URLSearchParams(search).get('tgWebAppStartParam');
  if (direct !== null) return direct;
  const fragment = hash.startsWith('#') ? hash.slice(1) : hash;
  if (!fragment.includes('tgWebApp')) return fragment;
  const keys = new URLSearchParams(fragment);
  const start = keys.get('tgWebAppStartParam');
  if (start !== null) return start;
  const data = keys.get('tgWebAppData');
  return data === null ? '' : (new URLSearchParams(data).get('start_param') ?? '');
}

/// The claim page's start: announces the Mini App, takes the code and clears the query and the
/// fragment from the address bar (the code is a key). Without a code it goes to the wallet's
/// main page and gives null.
export function startClaimPage(): string | null {
  announceMiniApp(window as unknown as MiniAppWindow);
  const code = checkCodeOf(window.location.search, window.location.hash);
  if (!code.trim()) {
    window.location.replace('./');
    return null;
  }
  window.history.replaceState(null, '', window.location.pathname);
  return code;
}
