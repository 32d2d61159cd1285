// A transfer made by "another program" holding the same key: a legacy EIP-155 transaction
// encoded here (RLP) and signed with @noble/curves, sent straight to the node.
import { keccak_256 } from '@noble/hashes/sha3.js';
import { bytesToHex, concatBytes, hexToBytes } from '@noble/hashes/utils.js';
import { secp256k1 } from '@noble/curves/secp256k1.js';

const rlpLength = (n, base) => {
  if (n < 56) return Uint8Array.of(base + n);
  let hex = n.toString(16);
  if (hex.length % 2) hex = '0' + hex;
  const bytes = hexToBytes(hex);
  return concatBytes(Uint8Array.of(base + 55 + bytes.length), bytes);
};
const rlp = (x) => {
  if (Array.isArray(x)) {
    const body = concatBytes(...x.map(rlp));
    return concatBytes(rlpLength(body.length, 0xc0), body);
  }
  if (x.length === 1 && x[0] < 0x80) return x;
  return concatBytes(rlpLength(x.length, 0x80), x);
};
const uint = (v) => {
  const value = BigInt(v);
  if (value === 0n) return new Uint8Array();
  let hex = value.toString(16);
  if (hex.length % 2) hex = '0' + hex;
  return hexToBytes(hex);
};

/// Sends `value` wei from the key's address to `to` on chain `chainId`; `rpc(method, params)`
/// reaches the node. Gives the transaction hash.
export async function sendElsewhere(rpc, chainId, privateKey, from, to, value) {
  const nonce = BigInt(await rpc('eth_getTransactionCount', [from, 'pending']));
  const gasPrice = BigInt(await rpc('eth_gasPrice', [])) * 2n + 1000000000n;
  const fields = [uint(nonce), uint(gasPrice), uint(21000n), hexToBytes(to.slice(2)), uint(value), new Uint8Array()];
  const digest = keccak_256(rlp([...fields, uint(chainId), new Uint8Array(), new Uint8Array()]));
  const sig = secp256k1.sign(digest, privateKey, { prehash: false, format: 'recovered' });
  const v = BigInt(chainId) * 2n + 35n + BigInt(sig[0]);
  const raw = rlp([...fields, uint(v), uint('0x' + bytesToHex(sig.slice(1, 33))), uint('0x' + bytesToHex(sig.slice(33, 65)))]);
  const hash = await rpc('eth_sendRawTransaction', ['0x' + bytesToHex(raw)]);
  if (hash !== '0x' + bytesToHex(keccak_256(raw))) throw new Error(`the node answered ${JSON.stringify(hash)}`);
  return hash;
}
