// The engine's encrypted records and account keys against independent implementations from
// the npm registry (@noble/hashes scrypt, @noble/ciphers XChaCha20-Poly1305, @scure/bip32),
// through quarnel-cli as a user would drive it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as I from './independent.mjs';
import { Cli, tempDataDir } from './cli.mjs';

const vectors = fileURLToPath(new URL('../vectors/', import.meta.url));
const bip39 = JSON.parse(readFileSync(join(vectors, 'bip39-english.json'), 'utf8'));
const readStore = (dir) => JSON.parse(readFileSync(join(dir, 'wallet.json'), 'utf8'));
const utf8Length = (text) => new TextEncoder().encode(text).length;

// Typed with a ligature and full-width digits; both sides must derive from its NFKC form.
const password = 'ﬁnance２０２４!';

function assertStoredShape(record, plaintext) {
  assert.deepEqual(Object.keys(record), ['v', 'kdf', 'N', 'r', 'p', 'salt', 'nonce', 'ct']);
  assert.equal(record.v, 1);
  assert.equal(record.kdf, 'scrypt');
  assert.deepEqual([record.N, record.r, record.p], [65536, 8, 1]);
  assert.match(record.salt, /^[0-9a-f]{32}$/);
  assert.match(record.nonce, /^[0-9a-f]{48}$/);
  assert.match(record.ct, /^[0-9a-f]+$/);
  assert.equal(record.ct.length, 2 * (utf8Length(plaintext) + 16));
}

test('records written by Quarnel open with @noble', async () => {
  const dir = tempDataDir();
  const cli = new Cli(dir);
  const [, phrase] = bip39.cases[1];
  await cli.call('setAppPassword', { password });
  const account = await cli.call('addHotWallet', { phrase, passphrase: 'TREZOR "25"', password });
  await cli.call('setDailyLimit', { amount: 50, newCode: 'код ліміту' });
  await cli.close();

  const store = readStore(dir);
  const proof = '{"mnemonic":"pwcheck","passphrase":""}';
  assertStoredShape(store.pwcheck, proof);
  assert.equal(I.openRecord(store.pwcheck, password), proof);
  assert.equal(I.openRecord(store.pwcheck, password.normalize('NFKC')), proof);
  assert.equal(I.openRecord(store.pwcheck, 'finance2024'), null);

  const seed = JSON.stringify({ mnemonic: phrase, passphrase: 'TREZOR "25"' });
  assertStoredShape(store.vaults[account.id], seed);
  assert.equal(I.openRecord(store.vaults[account.id], password), seed);

  assertStoredShape(store.limitcheck, proof);
  assert.equal(I.openRecord(store.limitcheck, 'код ліміту'), proof);
});

test('records written by @noble open in Quarnel', async () => {
  const dir = tempDataDir();
  const [, phrase, seedHex] = bip39.cases[5];
  const keys = I.accountKeys(I.hexToBytes(seedHex));
  const account = { id: '0123456789abcdef', name: 'From noble', kind: 'hot', fingerprint: keys.fingerprint,
    xpubs: keys.xpubs, createdAt: 1700000000000 };
  // Another writer's habits: other parameters, upper-case "0x" hex, other field orders.
  const foreign = (text, secret, params) => {
    const r = I.sealRecord(text, secret, params);
    return { ct: '0x' + r.ct.toUpperCase(), nonce: r.nonce.toUpperCase(), salt: r.salt,
      p: r.p, r: r.r, N: r.N, kdf: r.kdf, v: r.v };
  };
  writeFileSync(join(dir, 'wallet.json'), JSON.stringify({
    pwcheck: foreign('{"passphrase":"","mnemonic":"pwcheck"}', password, { N: 16384, r: 8, p: 1 }),
    accounts: [account],
    vaults: { [account.id]: foreign(JSON.stringify({ passphrase: 'TREZOR', mnemonic: phrase }), password,
      { N: 32768, r: 4, p: 2 }) },
    'duress.pwcheck': I.sealRecord('{"mnemonic":"pwcheck","passphrase":""}', 'duress ✓ password',
      { N: 16384, r: 8, p: 1 }),
  }));

  const cli = new Cli(dir);
  assert.equal(await cli.call('unlockWithPassword', { password: 'finance2024' }), false);
  assert.equal(await cli.call('unlockWithPassword', { password: password.normalize('NFKC') }), true);
  const state = await cli.call('appState');
  assert.equal(state.profile, 'main');
  assert.deepEqual(state.accounts, [account]);
  assert.deepEqual(await cli.call('decryptSeed', { accountId: account.id, password }),
    { mnemonic: phrase, hasPassphrase: true });

  // Re-encrypted by Quarnel, the seed still opens with @noble under the new password.
  await cli.call('changeAppPassword', { current: password, new: 'новий пароль 1' });
  await cli.call('lockWallet');
  assert.equal(await cli.call('unlockWithPassword', { password: 'duress ✓ password' }), true);
  assert.equal((await cli.call('appState')).profile, 'duress');
  await cli.close();

  const store = readStore(dir);
  assert.equal(I.openRecord(store.vaults[account.id], 'новий пароль 1'),
    JSON.stringify({ mnemonic: phrase, passphrase: 'TREZOR' }));
  assert.equal(I.openRecord(store.pwcheck, 'новий пароль 1'), '{"mnemonic":"pwcheck","passphrase":""}');
});

test('account keys and addresses match @scure/bip32 on all four account paths', async () => {
  const cli = new Cli(tempDataDir());
  const wallets = [
    { phrase: bip39.cases[0][1], passphrase: '', seed: I.bip39Seed(bip39.cases[0][1]) },
    ...bip39.cases.map(([, phrase, seed]) => ({ phrase, passphrase: bip39.passphrase, seed: I.hexToBytes(seed) })),
  ];
  for (const { phrase, passphrase, seed } of wallets) {
    const expected = I.accountKeys(seed);
    const account = await cli.call('makeHotAccount', { name: 'w', phrase, passphrase });
    assert.equal(account.fingerprint, expected.fingerprint, phrase);
    assert.deepEqual(account.xpubs, expected.xpubs, phrase);
    assert.equal(await cli.call('evmAddress', { xpub: account.xpubs.evm }), expected.evmAddress);
    assert.equal(await cli.call('tronAddress', { xpub: account.xpubs.tron }), expected.tronAddress);
    const key = async (field, change, index) =>
      I.hexToBytes(await cli.call('childPublicKey', { xpub: account.xpubs[field], change, index }));
    assert.equal(I.segwitAddress('bc', await key('btc', 0, 0)), expected.btcAddress);
    assert.equal(I.segwitAddress('tb', await key('btcTest', 0, 0)), expected.btcTestAddress);
    assert.equal(I.bytesToHex(await key('btc', 1, 5)), expected.btcChange1Index5);
  }
  await cli.close();
});
