// One store format for both builds: the records the web version keeps in local storage, put
// into a desktop data folder's wallet.json, open in quarnel-cli (the seed decrypts to the same
// phrase), and a desktop store moved into local storage opens in the web version.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { importPhrase, saveWallet, screen, setPassword, text, type, click } from '../ui.mjs';
import { cli, openWeb, storage } from './browser.mjs';

const PASSWORD = 'correct horse 1';
const WEB_PHRASE = 'legal winner thank year wave sausage worth useful legal winner thank yellow';
const DESKTOP_PHRASE = 'letter advice cage absurd amount doctor acoustic avoid letter advice cage above';

test('records written by the web version open in the desktop program', async () => {
  const web = await openWeb();
  const dataDir = await mkdtemp(join(tmpdir(), 'quarnel-web-store-'));
  try {
    await setPassword(web.session, PASSWORD);
    await importPhrase(web.session, WEB_PHRASE);
    await saveWallet(web.session, PASSWORD, 'From the browser');
    await screen(web.session, 'shell');
    const records = await storage(web.session);
    const file = Object.fromEntries(Object.entries(records).map(([k, v]) => [k.slice('wallet:'.length), JSON.parse(v)]));
    await writeFile(join(dataDir, 'wallet.json'), JSON.stringify(file), { mode: 0o600 });

    const [unlocked, state, seed] = await cli(dataDir, [
      { cmd: 'unlockWithPassword', args: { password: PASSWORD } },
      { cmd: 'appState' },
      { cmd: 'decryptSeed', args: { password: PASSWORD } },
    ]);
    assert.ok(unlocked.ok !== undefined, JSON.stringify(unlocked));
    assert.deepEqual(state.ok.accounts.map((a) => [a.name, a.kind]), [['From the browser', 'hot']]);
    assert.equal(seed.ok.mnemonic, WEB_PHRASE);
  } finally {
    await web.close();
    await rm(dataDir, { recursive: true, force: true });
  }
});

test('a desktop store moved into local storage opens in the web version', async () => {
  const dataDir = await mkdtemp(join(tmpdir(), 'quarnel-web-store-'));
  try {
    const [, added] = await cli(dataDir, [
      { cmd: 'setAppPassword', args: { password: PASSWORD } },
      { cmd: 'addHotWallet', args: { name: 'From the desktop', phrase: DESKTOP_PHRASE, passphrase: '', password: PASSWORD } },
    ]);
    assert.ok(added.ok, JSON.stringify(added));
    const file = JSON.parse(await readFile(join(dataDir, 'wallet.json'), 'utf8'));
    const records = Object.fromEntries(Object.entries(file).map(([k, v]) => [`wallet:${k}`, JSON.stringify(v)]));
    // Put in place once, before the page's first script.
    const seed = `if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(${JSON.stringify(records)})) localStorage.setItem(k, v);
    }`;
    const web = await openWeb({ beforeScripts: seed });
    try {
      await screen(web.session, 'lock');
      await type(web.session, 'input[name=password]', PASSWORD);
      await click(web.session, 'form button[type=submit]');
      await screen(web.session, 'shell');
      // The password proof made natively opened in WebAssembly; the wallet is the desktop's.
      assert.equal(await text(web.session, '.account-name'), 'From the desktop');
      assert.equal(await text(web.session, '.account-kind'), 'Гарячий гаманець');
      const accounts = JSON.parse((await storage(web.session))['wallet:accounts']);
      assert.deepEqual(accounts.map((a) => a.xpubs), [added.ok.xpubs]);
    } finally {
      await web.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});

test('damaged records stop the web version with a message naming the record, and stay as they were', async () => {
  const keys = JSON.parse(await readFile(new URL('../../vectors/account_keys.json', import.meta.url), 'utf8')).wallets[0];
  const account = { id: '0011223344556677', name: 'A', kind: 'hot', fingerprint: keys.fingerprint, xpubs: keys.xpubs, createdAt: 1700000000000 };
  const cases = [
    { records: { 'wallet:pwcheck': '{"v":1', 'wallet:accounts': '[]' }, message: /запис «wallet:pwcheck» має неправильний формат/ },
    { records: { 'wallet:accounts': JSON.stringify([account]) }, message: /немає запису «wallet:pwcheck», яким перевіряється пароль/ },
  ];
  for (const c of cases) {
    const seed = `if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      for (const [k, v] of Object.entries(${JSON.stringify(c.records)})) localStorage.setItem(k, v);
    }`;
    const web = await openWeb({ beforeScripts: seed });
    try {
      await screen(web.session, 'startup-error');
      assert.match(await text(web.session, '.startup-error pre'), c.message);
      assert.deepEqual(await storage(web.session), c.records);
    } finally {
      await web.close();
    }
  }
});
