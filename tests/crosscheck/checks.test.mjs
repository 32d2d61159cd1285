// Check codes, check addresses and the signed energy claim against independent implementations
// (@noble/curves secp256k1, @noble/hashes keccak and SHA-256, @scure/base), through quarnel-cli.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { base58check, base64urlnopad, hex } from '@scure/base';
import { Cli, tempDataDir } from './cli.mjs';

const b58c = base58check(sha256);

function independent(keyHex) {
  const pub = secp256k1.getPublicKey(hex.decode(keyHex), false);
  const tail = keccak_256(pub.slice(1)).slice(-20);
  const lower = hex.encode(tail);
  const digest = hex.encode(keccak_256(new TextEncoder().encode(lower)));
  const eip55 = '0x' + [...lower].map((c, i) => (parseInt(digest[i], 16) >= 8 ? c.toUpperCase() : c)).join('');
  return {
    pub,
    tron: b58c.encode(Uint8Array.from([0x41, ...tail])),
    bsc: eip55,
    body: base64urlnopad.encode(hex.decode(keyHex)),
  };
}

// A key with both high and low bytes, one just below the group order, and one near 1.
const KEYS = [
  '4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318',
  'fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140',
  '0000000000000000000000000000000000000000000000000000000000000001',
];

test('codes and addresses of known keys match @noble and @scure', async () => {
  const cli = new Cli(tempDataDir());
  try {
    for (const key of KEYS) {
      const want = independent(key);
      for (const [chain, letter] of [['tron', 't'], ['bsc', 'b']]) {
        const code = await cli.call('encodeCheckCode', { chain, key });
        assert.equal(code, `c${letter}${want.body}`, key);
        assert.equal(code.length, 45);
        assert.equal(await cli.call('checkAddress', { chain, key }), want[chain], key);
        const parsed = await cli.call('parseCheckCode', { text: `  ${code}\n` });
        assert.deepEqual([parsed.chain, parsed.address], [chain, want[chain]]);
      }
    }
    // Fresh keys: what the code carries gives the address the engine names.
    for (const chain of ['tron', 'bsc']) {
      const fresh = await cli.call('newCheckKey', { chain });
      const key = hex.encode(base64urlnopad.decode(fresh.code.slice(2)));
      assert.equal(fresh.address, independent(key)[chain]);
    }
  } finally {
    await cli.close();
  }
});

test('the signed claim verifies with @noble under the check address', async () => {
  const cli = new Cli(tempDataDir());
  try {
    for (const key of KEYS) {
      const want = independent(key);
      const code = `ct${want.body}`;
      const ts = 1760000000;
      const claim = await cli.call('signedClaim', { code, ts });
      assert.equal(claim.address, want.tron);
      assert.equal(claim.ts, ts);
      assert.equal(claim.pubkey, hex.encode(want.pub));
      const digest = sha256(new TextEncoder().encode(`quarnel-claim:${want.tron}:${ts}`));
      const sig = hex.decode(claim.sig);
      assert.equal(sig.length, 64);
      assert.ok(secp256k1.verify(sig, digest, want.pub, { prehash: false, lowS: true }), key);
      // Another time or another address does not verify.
      const other = sha256(new TextEncoder().encode(`quarnel-claim:${want.tron}:${ts + 1}`));
      assert.ok(!secp256k1.verify(sig, other, want.pub, { prehash: false }));
    }
  } finally {
    await cli.close();
  }
});
