// The claim page as a Telegram Mini App in Chromium: a stand-in of Telegram's web-view proxy
// object records the events the page posts, and the code comes from where Telegram puts it.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startDevnet } from '../../devnet/client.mjs';
import { until, waitFor } from '../app.mjs';
import { click, text, type, waitText } from '../ui.mjs';
import { cli, openWeb } from './browser.mjs';

const available = existsSync(new URL('../../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;
before(async () => {
  if (available) devnet = await startDevnet();
});
after(async () => {
  await devnet?.stop();
});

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
      await until(async () => (await session.url()) === `${web.url}check.html`, 'the code stayed in the address bar');
    } finally {
      await web.close();
    }
  }
});

test('without a code the claim page goes to the wallet, still telling Telegram it is ready', async () => {
  const web = await openWeb({ page: 'check.html', query: '#tgWebAppVersion=7.0&tgWebAppPlatform=ios', beforeScripts: PROXY, waitReady: false });
  const { session } = web;
  try {
    await until(async () => (await session.url()).replace(/index\.html$/, '') === web.url, 'the page did not go to the wallet');
    await until(async () => (await events(session)).length >= 2, 'no events');
    assert.deepEqual((await events(session)).slice(0, 2), [['web_app_ready', '', '/check.html'], ['web_app_expand', '', '/check.html']]);
  } finally {
    await web.close();
  }
});

test('a BNB Smart Chain check opened from Telegram is claimed without BNB of the recipient', { skip: !available }, async () => {
  const EVM_TO = '0xab5801a7d398351b8be11c439e05c5b3259aec9b';
  const dataDir = await mkdtemp(join(tmpdir(), 'quarnel-web-claim-'));
  try {
    // A check as its creator leaves it: a fresh key whose address holds the USDT and the gas.
    const [key, table] = await cli(dataDir, [{ cmd: 'newCheckKey', args: { chain: 'bsc' } }, { cmd: 'networkTable' }], ['--devnet', devnet.url]);
    const { code, address: checkAt } = key.ok;
    const usdt = table.ok.find((c) => c.key === 'bsc').tokens.find((t) => t.symbol === 'USDT');
    await devnet.control('evm/fund', { chainId: 56, address: checkAt, native: '100000000000000', tokens: { USDT: (25n * 10n ** BigInt(usdt.decimals - 1)).toString() } });
    const tokenOf = async (owner) => {
      const data = '0x70a08231' + owner.slice(2).toLowerCase().padStart(64, '0');
      const answer = await devnet.control('evm/rpc', { chainId: 56, method: 'eth_call', params: [{ to: usdt.address, data }, 'latest'] });
      return BigInt(answer.result ?? answer);
    };
    const before = await tokenOf(EVM_TO);

    const web = await openWeb({ devnet: devnet.url, page: 'check.html', query: `?tgWebAppStartParam=${code}`, beforeScripts: PROXY });
    const { session } = web;
    try {
      assert.deepEqual((await events(session)).map(([e]) => e), ['web_app_ready', 'web_app_expand']);
      await waitFor(session, () => document.querySelector('main.check-page')?.dataset.claim === 'open');
      assert.equal(await text(session, '.claim-amount'), '2.50 USDT');
      await type(session, 'main.check-page input[name=to]', EVM_TO);
      await click(session, 'main.check-page button[type=submit]');
      await waitFor(session, () => document.querySelector('main.check-page')?.dataset.claim === 'done');
      await waitText(session, 'main.check-page h1', 'Гроші ваші!');
      assert.equal(await tokenOf(EVM_TO) - before, 25n * 10n ** BigInt(usdt.decimals - 1));
      assert.equal(await tokenOf(checkAt), 0n);
    } finally {
      await web.close();
    }
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});
