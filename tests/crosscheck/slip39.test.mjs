// SLIP-39 shares against an independent implementation (the `slip39` package from npm), through
// quarnel-cli: shares made there restore here, and shares made here combine there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import Slip39 from 'slip39';
import { Cli, tempDataDir } from './cli.mjs';

const vectors = fileURLToPath(new URL('../vectors/', import.meta.url));
const bip39 = JSON.parse(readFileSync(join(vectors, 'bip39-english.json'), 'utf8')).cases;
const slip39Words = readFileSync(join(fileURLToPath(new URL('../../src/crypto/wordlists/', import.meta.url)), 'slip39-english.txt'), 'utf8').split('\n').filter(Boolean);

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const fromHex = (text) => [...Buffer.from(text, 'hex')];
// Shares of the npm implementation: the group `g`, members `members` of it.
const theirShares = (slip, g, members) => members.map((m) => slip.fromPath(`r/${g}/${m}`).mnemonics[0]);
// The header of a share: identifier, extendable flag, iteration exponent, group and member fields.
function header(share) {
  const w = share.split(' ').map((word) => slip39Words.indexOf(word));
  const first = (w[0] << 10) | w[1];
  const second = (w[2] << 10) | w[3];
  return {
    identifier: first >> 5, extendable: (first >> 4) & 1, exponent: first & 15,
    groupIndex: second >> 16, groupThreshold: ((second >> 12) & 15) + 1, groupCount: ((second >> 8) & 15) + 1,
    memberIndex: (second >> 4) & 15, memberThreshold: (second & 15) + 1,
  };
}

test('shares made by the npm implementation restore here', async () => {
  const cli = new Cli(tempDataDir());
  try {
    // Several groups, a passphrase, other exponents, with and without the extendable flag.
    const cases = [
      { bytes: 16, groups: [[1, 1], [2, 3], [3, 5]], threshold: 2, e: 2, ext: 0, pick: [[0, [0]], [2, [4, 1, 3]]] },
      { bytes: 32, groups: [[2, 3], [2, 2]], threshold: 2, e: 0, ext: 0, pick: [[1, [1, 0]], [0, [2, 0]]] },
      { bytes: 24, groups: [[3, 4]], threshold: 1, e: 3, ext: 1, pick: [[0, [3, 0, 2]]] },
    ];
    for (const c of cases) {
      const secret = [...randomBytes(c.bytes)];
      const slip = Slip39.fromArray(secret, {
        passphrase: 'TREZOR', threshold: c.threshold, groups: c.groups, iterationExponent: c.e, extendableBackupFlag: c.ext,
      });
      const shares = c.pick.flatMap(([g, members]) => theirShares(slip, g, members));
      assert.equal(header(shares[0]).exponent, c.e);
      const combined = await cli.call('slip39Combine', { shares, passphrase: 'TREZOR' });
      assert.equal(combined.secret, hex(secret), JSON.stringify(c));
      // Pasted as text, one share a line, they combine the same way.
      assert.equal((await cli.call('slip39Combine', { text: shares.join('\n'), passphrase: 'TREZOR' })).secret, hex(secret));
    }
    // The BIP39 entropy of a phrase, shared elsewhere without a passphrase, gives the phrase back.
    for (const [entropy, phrase] of [bip39[0], bip39[5], bip39[bip39.length - 1]]) {
      const slip = Slip39.fromArray(fromHex(entropy), { threshold: 1, groups: [[2, 3]], extendableBackupFlag: 0 });
      const [a, , c] = theirShares(slip, 0, [0, 1, 2]);
      assert.equal((await cli.call('restoreSeed', { text: `${c}\n\n${a}` })).phrase, phrase);
    }
  } finally {
    await cli.close();
  }
});

test('shares made here combine in the npm implementation', async () => {
  const cli = new Cli(tempDataDir());
  try {
    for (const [entropy, phrase] of [bip39[1], bip39[bip39.length - 2]]) {
      const made = await cli.call('splitSeed', { phrase, scheme: '3of5' });
      assert.equal(made.shares.length, 5);
      const headers = made.shares.map(header);
      assert.equal(new Set(headers.map((h) => h.identifier)).size, 1);
      headers.forEach((h, i) => assert.deepEqual(h, {
        identifier: headers[0].identifier, extendable: 1, exponent: 1, groupIndex: 0, groupThreshold: 1,
        groupCount: 1, memberIndex: i, memberThreshold: 3,
      }));
      assert.ok(headers[0].identifier < 32768);
      for (const trio of [[0, 1, 2], [4, 2, 0], [1, 3, 4]]) {
        const shares = trio.map((i) => made.shares[i]);
        assert.equal(hex(Slip39.recoverSecret(shares, '')), entropy);
      }
      assert.throws(() => Slip39.recoverSecret(made.shares.slice(0, 2), ''));
    }
    // The general splitter: several groups, a passphrase, without the extendable flag.
    const secret = randomBytes(32).toString('hex');
    const made = await cli.call('slip39Split', {
      secret, groups: [{ threshold: 2, count: 3 }, { threshold: 1, count: 1 }, { threshold: 3, count: 4 }],
      groupThreshold: 2, extendable: false, iterationExponent: 0, passphrase: 'TREZOR',
    });
    assert.deepEqual(made.groups.map((g) => g.length), [3, 1, 4]);
    assert.equal(header(made.groups[0][0]).extendable, 0);
    const shares = [made.groups[2][3], made.groups[2][0], made.groups[2][1], made.groups[1][0]];
    assert.equal(hex(Slip39.recoverSecret(shares, 'TREZOR')), secret);
    assert.equal((await cli.call('slip39Combine', { shares, passphrase: 'TREZOR' })).secret, secret);
  } finally {
    await cli.close();
  }
});
