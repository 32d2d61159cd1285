// The web version's page side: the claim page's Mini App events, and the store's
// writes to local storage.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { announceMiniApp, TELEGRAM_WEB_ORIGIN, type MiniAppWindow } from '../src/telegram';
import { applyStoreChanges, storedRecords } from '../src/web_engine';

test('the Mini App events go through the proxy object, else to the framing Telegram client only', () => {
  const proxied: [string, string][] = [];
  const posted: [string, string][] = [];
  const parent = { postMessage: (m: string, origin: string) => posted.push([m, origin]) };
  const inApp: MiniAppWindow = { TelegramWebviewProxy: { postEvent: (t, d) => proxied.push([t, d]) }, parent };
  announceMiniApp(inApp);
  assert.deepEqual(proxied, [['web_app_ready', ''], ['web_app_expand', '']]);
  assert.equal(posted.length, 0);

  const framed: MiniAppWindow = { parent };
  announceMiniApp(framed);
  assert.deepEqual(posted.map(([m, o]) => [JSON.parse(m), o]), [
    [{ eventType: 'web_app_ready', eventData: '' }, TELEGRAM_WEB_ORIGIN],
    [{ eventType: 'web_app_expand', eventData: '' }, TELEGRAM_WEB_ORIGIN],
  ]);

  // Not framed: the page is its own parent and nothing is posted; a throwing proxy is ignored.
  const alone: MiniAppWindow = { parent: null };
  alone.parent = { postMessage: () => assert.fail('posted to itself') };
  alone.self = alone.parent;
  announceMiniApp(alone);
  announceMiniApp({ TelegramWebviewProxy: { postEvent: () => { throw new Error('gone'); } }, parent });
  assert.equal(posted.length, 2);
});

class FullStorage implements Storage {
  items = new Map<string, string>();
  constructor(private readonly room: number) {}
  get length() { return this.items.size; }
  clear() { this.items.clear(); }
  getItem(key: string) { return this.items.get(key) ?? null; }
  key(i: number) { return Array.from(this.items.keys())[i] ?? null; }
  removeItem(key: string) { this.items.delete(key); }
  setItem(key: string, value: string) {
    const used = Array.from(this.items.entries()).reduce((n, [k, v]) => n + (k === key ? 0 : v.length), 0);
    if (used + value.length > this.room) throw new Error('QuotaExceededError');
    this.items.set(key, value);
  }
}

test('a store batch lands whole or not at all, and only under "wallet:" keys', () => {
  const storage = new FullStorage(20);
  storage.setItem('other', 'x');
  applyStoreChanges(storage, { set: { 'wallet:a': '"1"', 'wallet:b': '2' }, remove: [] });
  assert.deepEqual(storedRecords(storage), { 'wallet:a': '"1"', 'wallet:b': '2' });

  assert.throws(() => applyStoreChanges(storage, { set: { 'wallet:a': '"new"', 'wallet:c': 'x'.repeat(30) }, remove: ['wallet:b'] }), /Quota/);
  assert.deepEqual(storedRecords(storage), { 'wallet:a': '"1"', 'wallet:b': '2' });

  applyStoreChanges(storage, { set: {}, remove: ['wallet:b'] });
  assert.deepEqual(storedRecords(storage), { 'wallet:a': '"1"' });
  assert.throws(() => applyStoreChanges(storage, { set: { other: '1' }, remove: [] }), /not a store key/);
  assert.equal(storage.getItem('other'), 'x');
});
