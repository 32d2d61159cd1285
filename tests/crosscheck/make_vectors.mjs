// Writes tests/vectors/secret_records.json and tests/vectors/account_keys.json from the
// independent implementations, so that the unit tests can pin the engine to them without node.
// Run: node tests/crosscheck/make_vectors.mjs
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import * as I from './independent.mjs';

const vectors = fileURLToPath(new URL('../vectors/', import.meta.url));
const bytes = (n, start) => Uint8Array.from({ length: n }, (_, i) => (start + i * 7) & 0xff);
const payload = (mnemonic, passphrase) => JSON.stringify({ mnemonic, passphrase });
const small = { N: 1024, r: 8, p: 1 };

const records = [
  { name: 'proof record, ascii password', password: 'correct horse battery',
    payloadText: payload('pwcheck', ''), ...small },
  { name: 'seed record, password with a ligature and full-width digits', password: 'ﬁnance２０２４!',
    opensAlsoWith: 'finance2024!',
    payloadText: payload('legal winner thank year wave sausage worth useful legal winner thank yellow', 'TREZOR'),
    ...small },
  { name: 'passphrase that needs JSON escaping', password: 'пароль-довгий',
    payloadText: payload('abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about',
      'лапки "x" \\ and\nnewline\ttab \u0001 ✓'),
    ...small },
  { name: 'other parameters', password: 'other parameters', payloadText: payload('pwcheck', ''), N: 2048, r: 4, p: 2 },
  { name: 'parameters of new records', password: 'real parameters 1', payloadText: payload('pwcheck', ''),
    N: 65536, r: 8, p: 1 },
  { name: 'payload fields in the other order', password: 'reversed order', readOnly: true,
    payloadText: '{"passphrase":"pp","mnemonic":"pwcheck"}', ...small },
].map((c, i) => {
  const record = I.sealRecord(c.payloadText, c.password,
    { N: c.N, r: c.r, p: c.p, salt: bytes(16, 11 * i + 1), nonce: bytes(24, 13 * i + 5) });
  return { name: c.name, password: c.password, opensAlsoWith: c.opensAlsoWith, readOnly: c.readOnly,
    payloadText: c.payloadText, record };
});
writeFileSync(vectors + 'secret_records.json', JSON.stringify({
  source: '@noble/hashes scrypt + @noble/ciphers xchacha20poly1305 (tests/crosscheck/make_vectors.mjs)',
  cases: records,
}, null, 1) + '\n');

const bip39 = JSON.parse(readFileSync(vectors + 'bip39-english.json', 'utf8'));
const wallets = [
  { mnemonic: bip39.cases[0][1], passphrase: '', ...I.accountKeys(I.bip39Seed(bip39.cases[0][1])) },
  ...bip39.cases.map(([, mnemonic, seed]) =>
    ({ mnemonic, passphrase: bip39.passphrase, ...I.accountKeys(I.hexToBytes(seed)) })),
];
writeFileSync(vectors + 'account_keys.json', JSON.stringify({
  source: '@scure/bip32 + @noble/hashes + @noble/curves + @scure/base (tests/crosscheck/make_vectors.mjs), seeds of the BIP39 vectors',
  wallets,
}, null, 1) + '\n');
