// The claim page as a Telegram Mini App: telling Telegram the page is ready. (The check's code
// comes from the address: codeOfAddress in claim/platform.ts.)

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
