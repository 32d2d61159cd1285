// The signing device in the web version: the page's serial port (a stand-in of the browser's
// interface, wired to the device simulator's terminal) pairs a cold wallet and signs a send.

import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';

import { startDevnet } from '../../devnet/client.mjs';
import { waitFor } from '../app.mjs';
import { startSimulator } from '../device.mjs';
import { click, element, screen, setPassword, text, type, waitText } from '../ui.mjs';
import { openWeb } from './browser.mjs';
import { serialBridge } from './serial_bridge.mjs';

const PASSWORD = 'correct horse 1';
// The simulator's key: the phrase "abandon … about".
const EVM_FROM = '0x9858EfFD232B4033E47d90003D41EC34EcaEda94';
const EVM_TO = '0xab5801a7d398351b8be11c439e05c5b3259aec9b';

const available = existsSync(new URL('../../node_modules/@foundry-rs/anvil-linux-amd64', import.meta.url));
let devnet;
before(async () => {
  if (available) devnet = await startDevnet();
});
after(async () => {
  await devnet?.stop();
});

const rpc = async (chainId, method, params) => {
  const answer = await devnet.control('evm/rpc', { chainId, method, params });
  return answer.result ?? answer;
};
const coinOf = async (chainId, address) => BigInt(await rpc(chainId, 'eth_getBalance', [address, 'latest']));

test('a cold wallet pairs over the page\'s serial port and signs a BNB send on the device', { skip: !available }, async () => {
  await devnet.control('evm/fund', { chainId: 56, address: EVM_FROM, native: '1000000000000000000' });
  const device = await startSimulator(['--confirm-ms', '300']);
  const bridge = await serialBridge(device.path);
  const web = await openWeb({ devnet: devnet.url, beforeScripts: bridge.script, extraConnect: [bridge.url] });
  const { session } = web;
  try {
    await setPassword(session, PASSWORD);
    await click(session, '[data-choice=cold]');
    await waitText(session, '.modal', /виберіть порт «USB JTAG\/serial debug unit»/);
    await click(session, '.modal .actions button.primary');
    await element(session, '.modal input[name=name]');
    await click(session, '.modal button[type=submit]');
    await screen(session, 'shell');
    assert.equal(await text(session, '.account-kind'), 'Холодний · ESP32');

    const before = await coinOf(56, EVM_TO);
    await click(session, '.send-entry');
    await click(session, '.send-picker [data-chain=bsc][data-symbol=BNB]');
    await type(session, '.send-form input[name=to]', EVM_TO);
    await type(session, '.send-form input[name=amount]', '0.05');
    await click(session, '.send-form button[type=submit]');
    await element(session, '.review');
    assert.equal(await session.execute('return !!document.querySelector(".review input[name=password]")'), false);
    await session.execute('document.querySelector(".review .sign-button").scrollIntoView({ block: "center" });');
    await click(session, '.review .sign-button');
    await element(session, '.sent-result');
    const txid = await text(session, '.sent-result .txid');
    assert.equal(BigInt((await rpc(56, 'eth_getTransactionReceipt', [txid])).status), 1n);
    assert.equal(await coinOf(56, EVM_TO) - before, 50000000000000000n);
    await waitFor(session, () => !!document.querySelector('.sent-result'));
  } finally {
    await web.close();
    await bridge.close();
    await device.stop();
  }
});
