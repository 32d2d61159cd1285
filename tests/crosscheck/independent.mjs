// Encrypted records and account keys computed with independent implementations from the
// npm registry, for checking the engine against.
import { scrypt } from '@noble/hashes/scrypt.js';
import { pbkdf2 } from '@noble/hashes/pbkdf2.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { ripemd160 } from '@noble/hashes/legacy.js';
import { bytesToHex, hexToBytes, randomBytes } from '@noble/hashes/utils.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { HDKey } from '@scure/bip32';
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { base58check, bech32 } from '@scure/base';

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder('utf-8', { fatal: true });

export { bytesToHex, hexToBytes };

export function deriveKey(password, salt, N, r, p) {
  return scrypt(utf8.encode(password.normalize('NFKC')), salt, { N, r, p, dkLen: 32 });
}

// payloadText is the exact plaintext; the record fields come out in the stored order.
export function sealRecord(payloadText, password, { N = 65536, r = 8, p = 1, salt, nonce } = {}) {
  salt ??= randomBytes(16);
  nonce ??= randomBytes(24);
  const key = deriveKey(password, salt, N, r, p);
  const ct = xchacha20poly1305(key, nonce).encrypt(utf8.encode(payloadText));
  return { v: 1, kdf: 'scrypt', N, r, p, salt: bytesToHex(salt), nonce: bytesToHex(nonce), ct: bytesToHex(ct) };
}

function unhex(text) {
  return hexToBytes(text.replace(/^0x/i, '').toLowerCase());
}

// The plaintext text of a record, or null when the password does not open it.
export function openRecord(record, password) {
  const key = deriveKey(password, unhex(record.salt), record.N, record.r, record.p);
  try {
    return fromUtf8.decode(xchacha20poly1305(key, unhex(record.nonce)).decrypt(unhex(record.ct)));
  } catch {
    return null;
  }
}

export function bip39Seed(phrase, passphrase = '') {
  return pbkdf2(sha512, utf8.encode(phrase.normalize('NFKD')),
    utf8.encode(('mnemonic' + passphrase).normalize('NFKD')), { c: 2048, dkLen: 64 });
}

const tron = base58check(sha256);


export function eip55(addressBytes) {
  const lower = bytesToHex(addressBytes);
  const hash = bytesToHex(keccak_256(utf8.encode(lower)));
  let out = '0x';
  for (let i = 0; i < 40; i++) out += parseInt(hash[i], 16) >= 8 ? lower[i].toUpperCase() : lower[i];
  return out;
}

function hash20(compressedKey) {
  const point = secp256k1.Point.fromBytes(compressedKey).toBytes(false);
  return keccak_256(point.slice(1)).slice(12);
}

export function evmAddress(compressedKey) {
  return eip55(hash20(compressedKey));
}

export function tronAddress(compressedKey) {
  return tron.encode(Uint8Array.of(0x41, ...hash20(compressedKey)));
}

export function segwitAddress(hrp, compressedKey) {
  const program = ripemd160(sha256(compressedKey));
  return bech32.encode(hrp, [0, ...bech32.toWords(program)]);
}

export const accountPaths = {
  evm: "m/44'/60'/0'",
  tron: "m/44'/195'/0'",
  btc: "m/84'/0'/0'",
  btcTest: "m/84'/1'/0'",
};

// Everything the engine derives for one wallet, from the 64-byte BIP39 seed.
export function accountKeys(seed) {
  const root = HDKey.fromMasterSeed(seed);
  const xpubs = {};
  const nodes = {};
  for (const [field, path] of Object.entries(accountPaths)) {
    nodes[field] = root.derive(path);
    xpubs[field] = nodes[field].publicExtendedKey;
  }
  const at = (field, change, index) => nodes[field].deriveChild(change).deriveChild(index).publicKey;
  return {
    fingerprint: root.fingerprint,
    xpubs,
    evmAddress: evmAddress(at('evm', 0, 0)),
    tronAddress: tronAddress(at('tron', 0, 0)),
    btcAddress: segwitAddress('bc', at('btc', 0, 0)),
    btcTestAddress: segwitAddress('tb', at('btcTest', 0, 0)),
    // a key below the internal chain, to pin childPublicKey beyond index 0
    btcChange1Index5: bytesToHex(at('btc', 1, 5)),
  };
}
