// TRON's transaction messages as the protocol documentation gives them (Tron.proto,
// balance_contract.proto, smart_contract.proto), decoded with protobufjs.
import protobuf from 'protobufjs';

const definitions = `
syntax = "proto3";
package protocol;

message Any {
  string type_url = 1;
  bytes value = 2;
}

enum ResourceCode {
  BANDWIDTH = 0;
  ENERGY = 1;
  TRON_POWER = 2;
}

message Transaction {
  message Contract {
    enum ContractType {
      AccountCreateContract = 0;
      TransferContract = 1;
      TransferAssetContract = 2;
      TriggerSmartContract = 31;
      FreezeBalanceV2Contract = 54;
      UnfreezeBalanceV2Contract = 55;
      WithdrawExpireUnfreezeContract = 56;
    }
    ContractType type = 1;
    Any parameter = 2;
    bytes provider = 3;
    bytes ContractName = 4;
    int32 Permission_id = 5;
  }
  message raw {
    bytes ref_block_bytes = 1;
    int64 ref_block_num = 3;
    bytes ref_block_hash = 4;
    int64 expiration = 8;
    bytes data = 10;
    repeated Contract contract = 11;
    bytes scripts = 12;
    int64 timestamp = 14;
    int64 fee_limit = 18;
  }
  raw raw_data = 1;
  repeated bytes signature = 2;
}

message TransferContract {
  bytes owner_address = 1;
  bytes to_address = 2;
  int64 amount = 3;
}

message TriggerSmartContract {
  bytes owner_address = 1;
  bytes contract_address = 2;
  int64 call_value = 3;
  bytes data = 4;
  int64 call_token_value = 5;
  int64 token_id = 6;
}

message FreezeBalanceV2Contract {
  bytes owner_address = 1;
  int64 frozen_balance = 2;
  ResourceCode resource = 3;
}

message UnfreezeBalanceV2Contract {
  bytes owner_address = 1;
  int64 unfreeze_balance = 2;
  ResourceCode resource = 3;
}

message WithdrawExpireUnfreezeContract {
  bytes owner_address = 1;
}
`;

const root = protobuf.parse(definitions, { keepCase: true }).root;
const Raw = root.lookupType('protocol.Transaction.raw');
const Signed = root.lookupType('protocol.Transaction');
const ContractType = root.lookupEnum('protocol.Transaction.Contract.ContractType');

// Bytes fields as lower-case hex, 64-bit numbers as decimal text.
function hexBytes(value) {
  if (value instanceof Uint8Array) return Buffer.from(value).toString('hex');
  if (Array.isArray(value)) return value.map(hexBytes);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, hexBytes(v)]));
  }
  return value;
}
const asObject = (type, bytes) => hexBytes(type.toObject(type.decode(bytes), { longs: String, enums: String }));

// The raw message with its one contract's parameter decoded by its type URL.
export function decodeRaw(hex) {
  const raw = asObject(Raw, Buffer.from(hex, 'hex'));
  for (const contract of raw.contract || []) {
    const name = contract.parameter.type_url.replace('type.googleapis.com/protocol.', '');
    contract.value = asObject(root.lookupType(`protocol.${name}`), Buffer.from(contract.parameter.value, 'hex'));
  }
  return raw;
}

export function decodeSigned(hex) {
  return asObject(Signed, Buffer.from(hex, 'hex'));
}

export { ContractType };
