// The page's Notification object forwards to the host's notification service.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { launch } from './app.mjs';

test('standard notification calls reach the host service', async () => {
  const app = await launch();
  try {
    const { session } = app;
    const result = await session.executeAsync(`
      const done = arguments[0];
      const before = Notification.permission;
      Notification.requestPermission().then((answer) => {
        const n = new Notification('Price alert', { body: 'BTC above $100,000' });
        n.onshow = () => done({ before, answer, after: Notification.permission, title: n.title });
        n.onerror = () => done({ error: true });
      });`);
    assert.deepEqual(result, { before: 'default', answer: 'granted', after: 'granted', title: 'Price alert' });
    assert.deepEqual((await session.invoke('automation', 'notifications')).value,
      [{ title: 'Price alert', body: 'BTC above $100,000' }]);
  } finally {
    await app.close();
  }
});
