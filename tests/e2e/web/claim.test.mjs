// The claim page as a Telegram Mini App in Chromium: a stand-in of Telegram's web-view proxy
// object records the events the page posts, and the code comes from where Telegram puts it.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { until } from '../app.mjs';
import { openWeb } from './browser.mjs';

// Telegram's app injects TelegramWebviewProxy before the page runs; this one keeps what it is
// given in sessionStorage, so that it survives the page's own navigation.
const PROXY = `
  window.TelegramWebviewProxy = {
    postEvent(eventType, eventData) {
      const seen = JSON.parse(sessionStorage.getItem('tgEvents') || '[]');
      seen.push([eventType, eventData, location.pathname]);
      sessionStorage.setItem('tgEvents', JSON.stringify(seen));
    },
  };`;

const CODE = 'T0123456789ABCDEFGHJKMNPQRSTVWXYZ0123456789ABCDEFG';
const events = (session) => session.execute('return JSON.parse(sessionStorage.getItem("tgEvents") || "[]")');

test('opened from Telegram: ready and expand are posted, the start parameter is taken off the address bar', async () => {
  const launches = [
    `?tgWebAppStartParam=${CODE}`,
    `#tgWebAppData=${encodeURIComponent(`query_id=AAE&user=%7B%22id%22%3A7%7D&start_param=${CODE}&auth_date=1`)}&tgWebAppVersion=7.0&tgWebAppPlatform=android`,
  ];
  for (const launch of launches) {
    const web = await openWeb({ page: 'check.html', query: launch, beforeScripts: PROXY, waitReady: false });
    const { session } = web;
    try {
      await until(async () => (await events(session)).length === 2, 'the two events were not posted');
      assert.deepEqual(await events(session), [['web_app_ready', '', '/check.html'], ['web_app_expand', '', '/check.html']]);
      // The code is a key: nothing of it stays in the address bar or the page's history entry.
      assert.equal(await session.url(), `${web.url}check.html`);
    } finally {
      await web.close();
    }
  }
});

test('without a code the claim page goes to the wallet, still telling Telegram it is ready', async () => {
  const web = await openWeb({ page: 'check.html', query: '#tgWebAppVersion=7.0&tgWebAppPlatform=ios', beforeScripts: PROXY, waitReady: false });
  const { session } = web;
  try {
    await until(async () => (await session.url()) === web.url, 'the page did not go to the wallet');
    await until(async () => (await events(session)).length >= 2, 'no events');
    assert.deepEqual((await events(session)).slice(0, 2), [['web_app_ready', '', '/check.html'], ['web_app_expand', '', '/check.html']]);
  } finally {
    await web.close();
  }
});
