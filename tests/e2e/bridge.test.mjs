// The command bridge: engine commands, refusals, the token, and events from the host.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { launch, until } from './app.mjs';

test('the page calls engine commands and gets their answers', async () => {
  const app = await launch(['--lang', 'en']);
  try {
    const { session } = app;
    assert.deepEqual(await session.invoke('engine', 'formatUnits', { value: '1234500', decimals: 6 }),
      { value: '1.2345' });
    assert.deepEqual(await session.invoke('engine', 'currentLanguage', {}),
      { value: { code: 'en', locale: 'en-US' } });
    // An engine error reaches the page as a string.
    const failed = await session.invoke('engine', 'formatUnits', { value: '1' });
    assert.equal(failed.type, 'string');
    assert.match(failed.error, /decimals/);
  } finally {
    await app.close();
  }
});

test('commands outside the permission table are refused', async () => {
  const app = await launch();
  try {
    const cases = [
      ['store', 'get', { key: 'accounts' }],
      ['quarnelusb', 'open', { port: '/dev/ttyACM0' }],
      ['http', 'fetch', { url: 'https://api.coingecko.com/' }],
      ['clipboard', 'readText', {}],
      ['engine', 'wallet.exportSeed', {}],
      ['engine', '', {}],
    ];
    for (const [service, command, args] of cases) {
      const outcome = await app.session.invoke(service, command, args);
      assert.deepEqual(outcome, { error: `command not granted: ${service}.${command}`, type: 'string' });
    }
  } finally {
    await app.close();
  }
});

test('calls without the run\'s token are refused', async () => {
  const app = await launch();
  try {
    const results = await app.session.executeAsync(`
      const done = arguments[0];
      const channel = window.webkit.messageHandlers.quarnel;
      // The host's answer comes as the reply's message text, so the promise is rejected with it.
      const send = (message) => channel.postMessage(message).then(() => 'resolved',
                                                                  (e) => JSON.parse(e.message).error);
      Promise.all([
        send(JSON.stringify({ token: '0'.repeat(64), service: 'engine', command: 'formatUnits',
                              args: { value: '1', decimals: 0 } })),
        send(JSON.stringify({ service: 'engine', command: 'formatUnits', args: {} })),
        send({ token: 'x', service: 'engine', command: 'formatUnits' }),
        send('not json'),
      ]).then(done);`);
    assert.deepEqual(results, [
      'bridge call not authenticated',
      'malformed bridge call',
      'malformed bridge call',
      'malformed bridge call',
    ]);
    // The page's own scripts find no token: not on the bridge object, not among the globals.
    const leaked = await app.session.execute(`
      const hex = /^[0-9a-f]{64}$/;
      const globals = Object.getOwnPropertyNames(window).filter((name) => {
        try { return typeof window[name] === 'string' && hex.test(window[name]); } catch { return false; }
      });
      return { keys: Object.getOwnPropertyNames(window.quarnel), globals,
               inPage: /[0-9a-f]{64}/.test(document.documentElement.outerHTML) };`);
    assert.deepEqual(leaked, { keys: ['invoke', 'on', 'receive'], globals: [], inPage: false });
  } finally {
    await app.close();
  }
});

test('the bridge survives a page that tampers with JSON', async () => {
  const app = await launch();
  try {
    const outcome = await app.session.executeAsync(`
      const done = arguments[0];
      const seen = [];
      Object.prototype.toJSON = function () { seen.push(Object.keys(this).join(',')); return this; };
      window.quarnel.invoke('engine', 'formatUnits', { value: '5', decimals: 1 }).then((value) => {
        delete Object.prototype.toJSON;
        done({ value, tokenSeen: seen.some((keys) => keys.includes('token')) });
      }, (error) => { delete Object.prototype.toJSON; done({ error }); });`);
    assert.deepEqual(outcome, { value: '0.5', tokenSeen: false });
  } finally {
    await app.close();
  }
});

test('host events reach the page\'s handlers', async () => {
  const app = await launch();
  try {
    const { session } = app;
    await session.execute(`
      window.received = [];
      window.quarnel.on('balances', (payload) => window.received.push(payload));`);
    const payload = { chain: 'tron', text: 'Баланс </script> "quoted" \\u2028' };
    assert.deepEqual(await session.invoke('automation', 'emit', { event: 'balances', payload }),
      { value: null });
    await session.invoke('automation', 'emit', { event: 'other', payload: 1 });
    const received = await until(async () => {
      const got = await session.execute('return window.received');
      return got.length > 0 && got;
    }, 'the event never reached the page');
    assert.deepEqual(received, [payload]);
  } finally {
    await app.close();
  }
});

test('frames get no bridge of their own', async () => {
  const app = await launch();
  try {
    const result = await app.session.executeAsync(`
      const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.src = 'check.html';
      frame.onload = () => {
        const inner = frame.contentWindow;
        const channel = inner.webkit && inner.webkit.messageHandlers && inner.webkit.messageHandlers.quarnel;
        const call = JSON.stringify({ token: '', service: 'engine', command: 'formatUnits', args: {} });
        const posted = channel ? channel.postMessage(call).then(() => 'resolved', (e) => JSON.parse(e.message).error)
                               : Promise.resolve('no channel');
        posted.then((answer) => done({ bridge: typeof inner.quarnel, answer }));
      };
      document.body.appendChild(frame);`);
    assert.equal(result.bridge, 'undefined');
    assert.ok(['bridge call not authenticated', 'no channel'].includes(result.answer), result.answer);
  } finally {
    await app.close();
  }
});
