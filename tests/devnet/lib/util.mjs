// Small encoders shared by the stand-ins: hex, base58check, TRON addresses, ABI words, RLP.
import { keccak_256 } from '@noble/hashes/sha3.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { createBase58check } from '@scure/base';

export const base58check = createBase58check(sha256);

export function hexToBytes(hex) {
  const clean = String(hex).replace(/^0x/i, '');
  if (clean.length % 2 || /[^0-9a-f]/i.test(clean)) throw new Error('bad hex');
  return Uint8Array.from(Buffer.from(clean, 'hex'));
}

export function bytesToHex(bytes) {
  return Buffer.from(bytes).toString('hex');
}

export function keccakHex(data) {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  return bytesToHex(keccak_256(bytes));
}

export function sha256Hex(bytes) {
  return bytesToHex(sha256(bytes));
}

/** Lower-case 0x address → EIP-55 checksummed form. */
export function checksumAddress(address) {
  const lower = address.toLowerCase().replace(/^0x/, '');
  const hash = keccakHex(lower);
  let out = '0x';
  for (let i = 0; i < 40; i++) out += parseInt(hash[i], 16) >= 8 ? lower[i].toUpperCase() : lower[i];
  return out;
}

export function isEvmAddress(text) {
  return typeof text === 'string' && /^0x[0-9a-fA-F]{40}$/.test(text);
}

/** TRON base58 address → 21 bytes (0x41 ‖ 20). Throws on anything else. */
export function tronToBytes(address) {
  const bytes = base58check.decode(address);
  if (bytes.length !== 21 || bytes[0] !== 0x41) throw new Error('not a TRON address');
  return bytes;
}

export function tronFromBytes(bytes) {
  return base58check.encode(bytes);
}

export function tronToHex(address) {
  return bytesToHex(tronToBytes(address));
}

export function tronFromHex(hex) {
  return tronFromBytes(hexToBytes(hex));
}

export function isTronAddress(text) {
  try {
    tronToBytes(text);
    return true;
  } catch {
    return false;
  }
}

/** Accepts base58 or 41-prefixed hex; gives base58. */
export function tronNormalize(address) {
  if (typeof address !== 'string') throw new Error('not a TRON address');
  if (/^41[0-9a-fA-F]{40}$/.test(address)) return tronFromHex(address);
  tronToBytes(address);
  return address;
}

/** EVM address of a secp256k1 public key (uncompressed, 65 bytes). */
export function addressOfPublicKey(uncompressed) {
  return keccakHex(uncompressed.slice(1)).slice(24);
}

export const word = {
  uint(value) {
    return BigInt(value).toString(16).padStart(64, '0');
  },
  address(hex20) {
    return hex20.toLowerCase().replace(/^0x/, '').padStart(64, '0');
  },
  bool(value) {
    return value ? '1'.padStart(64, '0') : '0'.padStart(64, '0');
  },
};

/** ABI encoding of (string, string, uint8, bool) constructor arguments. */
export function encodeTokenArgs(name, symbol, decimals, strict) {
  const enc = (text) => {
    const hex = Buffer.from(text, 'utf8').toString('hex');
    return word.uint(hex.length / 2) + hex.padEnd(Math.ceil(hex.length / 64) * 64 || 64, '0');
  };
  const a = enc(name);
  const b = enc(symbol);
  return word.uint(128) + word.uint(128 + a.length / 2) + word.uint(decimals) + word.bool(strict) + a + b;
}

/** Decodes an ABI string return value ("0x…"). */
export function decodeAbiString(hex) {
  const data = hex.replace(/^0x/, '');
  const offset = Number(BigInt('0x' + data.slice(0, 64))) * 2;
  const length = Number(BigInt('0x' + data.slice(offset, offset + 64)));
  return Buffer.from(data.slice(offset + 64, offset + 64 + length * 2), 'hex').toString('utf8');
}

/** Minimal RLP decoder: bytes → nested arrays of Uint8Array. */
export function rlpDecode(input) {
  const bytes = input instanceof Uint8Array ? input : hexToBytes(input);
  const [item, used] = rlpItem(bytes, 0);
  if (used !== bytes.length) throw new Error('rlp: trailing bytes');
  return item;
}

function rlpItem(b, pos) {
  if (pos >= b.length) throw new Error('rlp: truncated');
  const p = b[pos];
  const readLen = (n, at) => {
    if (at + n > b.length) throw new Error('rlp: truncated');
    let len = 0;
    for (let i = 0; i < n; i++) len = len * 256 + b[at + i];
    return len;
  };
  if (p < 0x80) return [b.slice(pos, pos + 1), pos + 1];
  if (p < 0xb8) {
    const len = p - 0x80;
    if (pos + 1 + len > b.length) throw new Error('rlp: truncated');
    return [b.slice(pos + 1, pos + 1 + len), pos + 1 + len];
  }
  if (p < 0xc0) {
    const n = p - 0xb7;
    const len = readLen(n, pos + 1);
    const start = pos + 1 + n;
    if (start + len > b.length) throw new Error('rlp: truncated');
    return [b.slice(start, start + len), start + len];
  }
  let len;
  let start;
  if (p < 0xf8) {
    len = p - 0xc0;
    start = pos + 1;
  } else {
    const n = p - 0xf7;
    len = readLen(n, pos + 1);
    start = pos + 1 + n;
  }
  const end = start + len;
  if (end > b.length) throw new Error('rlp: truncated');
  const items = [];
  let at = start;
  while (at < end) {
    const [item, next] = rlpItem(b, at);
    items.push(item);
    at = next;
  }
  if (at !== end) throw new Error('rlp: bad list length');
  return [items, end];
}

export function bytesToBigInt(bytes) {
  return bytes.length ? BigInt('0x' + bytesToHex(bytes)) : 0n;
}

/**
 * Reads the fields the devnet cares about from a signed raw EVM transaction:
 * type, chain id, nonce, gas price (legacy) or max fee, gas, to, value, data.
 */
export function decodeEvmTx(rawHex) {
  const bytes = hexToBytes(rawHex);
  if (!bytes.length) throw new Error('empty transaction');
  if (bytes[0] === 0x02) {
    const f = rlpDecode(bytes.slice(1));
    return {
      type: 'eip1559',
      chainId: bytesToBigInt(f[0]),
      nonce: bytesToBigInt(f[1]),
      maxPriorityFeePerGas: bytesToBigInt(f[2]),
      maxFeePerGas: bytesToBigInt(f[3]),
      gas: bytesToBigInt(f[4]),
      to: f[5].length ? '0x' + bytesToHex(f[5]) : null,
      value: bytesToBigInt(f[6]),
      data: '0x' + bytesToHex(f[7]),
    };
  }
  if (bytes[0] >= 0xc0) {
    const f = rlpDecode(bytes);
    const v = bytesToBigInt(f[6]);
    return {
      type: 'legacy',
      chainId: v >= 35n ? (v - 35n) / 2n : null,
      nonce: bytesToBigInt(f[0]),
      gasPrice: bytesToBigInt(f[1]),
      gas: bytesToBigInt(f[2]),
      to: f[3].length ? '0x' + bytesToHex(f[3]) : null,
      value: bytesToBigInt(f[4]),
      data: '0x' + bytesToHex(f[5]),
    };
  }
  return { type: 'other' };
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** Parses a decimal or 0x-hex integer given as number or text; throws on anything else. */
export function toBigInt(value, what = 'value') {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) return BigInt(value);
  if (typeof value === 'string' && /^(0x[0-9a-fA-F]+|[0-9]+)$/.test(value)) return BigInt(value);
  throw new Error(`${what} must be a non-negative integer (number or text)`);
}

export function randomHex(bytes) {
  return bytesToHex(crypto.getRandomValues(new Uint8Array(bytes)));
}
