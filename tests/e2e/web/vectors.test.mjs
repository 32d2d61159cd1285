// The web build against the shared vector tables that the native unit tests check too: display
// formats and amounts, translation, and account keys from BIP39 phrases (scrypt, PBKDF2, BIP32,
// secp256k1, keccak and the address encodings, all in WebAssembly). A second engine worker of
// the served folder answers; its store stays in memory.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { openWeb } from './browser.mjs';

const vectors = (name) => JSON.parse(readFileSync(new URL(`../../vectors/${name}`, import.meta.url), 'utf8'));

// Runs `calls` ([name, args] pairs) in order on a fresh engine worker; gives [{ok, value}].
async function runInWorker(session, calls) {
  return session.executeAsync(`
    const [calls, done] = arguments;
    const worker = new Worker('worker.js');
    const answers = [];
    let next = 0;
    const send = () => {
      if (next === calls.length) { worker.terminate(); return done(answers); }
      const [name, args] = calls[next];
      worker.postMessage({ type: 'call', id: next, name, args });
    };
    worker.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'store') worker.postMessage({ type: 'stored', id: m.id, error: '' });
      else if (m.type === 'failed') done([{ failed: m.error }]);
      else if (m.type === 'reply' && m.id === next) {
        answers.push({ ok: m.ok, value: m.value });
        next += 1;
        send();
      }
    };
    worker.postMessage({ type: 'start', config: { records: {}, devnet: '', lang: 'uk' } });
    send();`, calls);
}

test('display formats, amounts and translation equal the shared table', async () => {
  const table = vectors('formats.json');
  const calls = [];
  const expected = [];
  for (const c of table.parseAmount) {
    calls.push(['parseAmount', { text: c.text, decimals: c.decimals }]);
    expected.push(c.ok !== undefined ? { ok: true, value: c.ok } : { ok: false, value: c.error });
  }
  for (const c of table.formatUnits) {
    calls.push(['formatUnits', { value: c.value, decimals: c.decimals, ...(c.maxFraction !== undefined && { maxFraction: c.maxFraction }) }]);
    expected.push({ ok: true, value: c.out });
  }
  for (const c of table.formatAmount) {
    calls.push(['formatAmount', { amount: c.amount, decimals: c.decimals, ...(c.maxFraction !== undefined && { maxFraction: c.maxFraction }) }]);
    expected.push({ ok: true, value: c.out });
  }
  for (const c of table.formatUsd) {
    calls.push(['formatUsd', { x: c.x }]);
    expected.push({ ok: true, value: c.out });
  }
  for (const c of table.shortenMiddle) {
    calls.push(['shortenMiddle', { text: c.text, ...(c.n !== undefined && { n: c.n }) }]);
    expected.push({ ok: true, value: c.out });
  }
  for (const c of table.translate) {
    calls.push(['setLanguage', { code: c.lang }]);
    calls.push(['translate', { text: c.text, ...(c.values && { values: c.values }) }]);
    expected.push(null, { ok: true, value: c.out });
  }
  const web = await openWeb();
  try {
    const answers = await runInWorker(web.session, calls);
    assert.equal(answers.length, calls.length, JSON.stringify(answers[0]));
    calls.forEach((call, i) => {
      if (expected[i]) assert.deepEqual(answers[i], expected[i], JSON.stringify(call));
    });
  } finally {
    await web.close();
  }
});

test('account keys and addresses of BIP39 phrases equal the shared table', async () => {
  // Every fourth wallet of the table (12 to 24 words, with and without a passphrase): each one
  // costs two scrypt derivations, seconds in WebAssembly.
  const wallets = vectors('account_keys.json').wallets.filter((_, i) => i % 4 === 0);
  const calls = [['setAppPassword', { password: 'correct horse 1' }]];
  for (const [i, w] of wallets.entries()) {
    calls.push(['addHotWallet', { name: `W${i}`, phrase: w.mnemonic, passphrase: w.passphrase, password: 'correct horse 1' }]);
    calls.push(['evmAddress', { xpub: w.xpubs.evm }], ['tronAddress', { xpub: w.xpubs.tron }]);
  }
  const web = await openWeb();
  try {
    const answers = await runInWorker(web.session, calls);
    assert.equal(answers.length, calls.length, JSON.stringify(answers.at(-1)));
    assert.ok(answers[0].ok, JSON.stringify(answers[0]));
    for (const [i, w] of wallets.entries()) {
      const [account, evm, tron] = answers.slice(1 + 3 * i, 4 + 3 * i);
      assert.ok(account.ok, `${w.mnemonic}: ${JSON.stringify(account.value)}`);
      assert.equal(account.value.fingerprint, w.fingerprint, w.mnemonic);
      assert.deepEqual(account.value.xpubs, w.xpubs, w.mnemonic);
      assert.deepEqual([evm.value, tron.value], [w.evmAddress, w.tronAddress], w.mnemonic);
    }
  } finally {
    await web.close();
  }
});
