/*
 * Builds, checks and follows Bitcoin vaults whose coins leave by the recovery key at once, or by a
 * pre-signed unvault into a staging output that the wallet key can spend after a delay. A deposit
 * is a JSON record: createDeposit fills in keys and scripts, locateVaultOutput adds the funded
 * output, and presignUnvaults signs the ways out and clears the one-time key. Later chooseUnvault
 * picks one, draftCompletion, completionPsbt and finishCompletion spend the staging output, and
 * buildSweep takes coins out with the recovery key. depositStatus derives the current stage from
 * the indexer.
 */
#include "protect/btc_vault.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "chains/btc/access.h"
#include "chains/btc/address.h"
#include "chains/btc/psbt.h"
#include "chains/http_access.h"
#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/bech32.h"
#include "crypto/bip32.h"
#include "crypto/bip39.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "crypto/secp256k1.h"
#include "wallet/accounts.h"

namespace quarnel::vault {

namespace {

constexpr std::uint8_t kOpCheckSig = 0xac;
constexpr std::uint8_t kOpCheckSigVerify = 0xad;
constexpr std::uint8_t kOpIfDup = 0x73;
constexpr std::uint8_t kOpNotIf = 0x64;
constexpr std::uint8_t kOpEndIf = 0x68;
constexpr std::uint8_t kOpCheckSequenceVerify = 0xb2;

// Returns the error for the caller to throw; stored data that does not hold up is reported with
// this one message.
UserError damaged() {
  return UserError(translate("Дані сейфа пошкоджено"));
}

void pushKey(Bytes& script, ByteView key) {
  // Checks the length and the prefix, not whether the bytes are a point on the curve;
  // checkDepositIntegrity parses the keys for that.
  if (key.size() != 33 || (key[0] != 0x02 && key[0] != 0x03))
    throw std::invalid_argument("a vault key must be a 33-byte compressed public key");
  // 0x21 is the opcode that pushes the next 33 bytes.
  script.push_back(0x21);
  script.insert(script.end(), key.begin(), key.end());
}

std::uint64_t virtualSize(const btc::Transaction& tx) {
  // Weight counts the bytes without witness three times and the full size once, and a virtual byte
  // is four units, rounded up. With 94 and 200 bytes the weight is 282 + 200 = 482, which gives
  // 121.
  const std::uint64_t weight =
      btc::serialize(tx, false).size() * 3 + btc::serialize(tx, true).size();
  return (weight + 3) / 4;
}

std::uint64_t feeAt(double rate, std::uint64_t vsize) {
  // Rates below 1 count as 1 and the result is rounded up: 121 vbytes cost 182 satoshi at a rate
  // of 1.5 and 121 at a rate of 0.2.
  return static_cast<std::uint64_t>(std::ceil(std::max(1.0, rate) * static_cast<double>(vsize)));
}

// A stored binary value: lower-case hex of an exact length (any length when `size` is 0).
std::optional<Bytes> storedHex(const Json& record, const char* field, std::size_t size = 0) {
  auto it = record.find(field);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  auto bytes = tryFromHex(text);
  // Encoding the bytes again and comparing leaves one accepted spelling per value, so upper-case
  // letters or a prefix are refused.
  if (!bytes || toHex(*bytes) != text || (size && bytes->size() != size)) return std::nullopt;
  return bytes;
}

std::uint64_t storedSatoshi(const Json& record, const char* field) {
  auto it = record.find(field);
  if (it == record.end() || !it->is_string()) throw damaged();
  const std::string& text = it->get_ref<const std::string&>();
  // Sixteen digits stay below 10^16, which fits 64 bits, so stoull below can neither overflow nor
  // meet a character it does not know.
  if (text.empty() || text.size() > 16 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw damaged();
  const std::uint64_t value = std::stoull(text);
  if (value > btc::kMaxMoney) throw damaged();
  return value;
}

// Both bounds are inclusive; a missing field, a fraction or a number given as text counts as
// damaged.
std::int64_t storedInt(const Json& record, const char* field, std::int64_t lo, std::int64_t hi) {
  auto it = record.find(field);
  if (it == record.end() || !it->is_number_integer()) throw damaged();
  const auto value = it->get<std::int64_t>();
  if (value < lo || value > hi) throw damaged();
  return value;
}

const ChainConfig& configOfMode(const Json& deposit) {
  auto it = deposit.find("mode");
  if (it == deposit.end() || !it->is_string()) throw damaged();
  const std::string& mode = it->get_ref<const std::string&>();
  // Tested before the lookup, so a record with another mode is reported as damaged and not as an
  // unknown chain.
  if (mode != "mainnet" && mode != "testnet") throw damaged();
  return chainConfig(mode, "btc");
}

// The sequence has two uses: unvaults and sweeps pass the replaceable value, while a completion
// passes the vault's delay.
btc::TxInput inputSpending(const std::string& txid, std::uint32_t vout, std::uint32_t sequence) {
  auto hash = btc::prevHashFromTxid(txid);
  if (!hash) throw std::invalid_argument("a vault outpoint's txid is malformed");
  btc::TxInput input;
  input.prevHash = *hash;
  input.prevIndex = vout;
  input.sequence = sequence;
  return input;
}

// The unvault of `deposit` paying `value` − `fee` to its staging output, unsigned.
btc::Transaction unvaultTx(const std::string& txid, std::uint32_t vout, std::uint64_t value,
                           std::uint64_t fee, ByteView staging) {
  btc::Transaction tx;
  tx.inputs.push_back(inputSpending(txid, vout, kReplaceableSequence));
  // The subtraction is unsigned, so the caller must make sure that the fee does not exceed the
  // value. presignUnvaults passes a fee of 0 when it measures the size.
  tx.outputs.push_back({value - fee, p2wshScript(staging)});
  return tx;
}

}  // namespace

// Encodes the delay as the shortest script push. 16 becomes the single opcode 0x60, 36 becomes 01
// 24, and 1008, which is 0x03f0, becomes 02 f0 03 with the low byte first.
Bytes delayPush(std::int64_t delay) {
  if (delay < 1 || delay > 65535) throw std::invalid_argument("bad delay");
  if (delay <= 16) return {static_cast<std::uint8_t>(0x50 + delay)};
  Bytes number;
  for (auto rest = static_cast<std::uint64_t>(delay); rest; rest >>= 8)
    number.push_back(static_cast<std::uint8_t>(rest & 0xff));
  // Script numbers keep their sign in the top bit of the last byte. 144 is 0x90 and would read as
  // -16, so a zero byte follows and the push is 02 90 00.
  if (number.back() & 0x80) number.push_back(0x00);
  Bytes push{static_cast<std::uint8_t>(number.size())};
  push.insert(push.end(), number.begin(), number.end());
  return push;
}

// A valid recovery signature leaves 1, which OP_IFDUP doubles; OP_NOTIF eats one copy and skips
// the branch, and the other is the result. An empty signature leaves 0, which is not doubled, so
// the branch runs and checks the one-time key against the next witness item. The witness is
// therefore {signature, script} for recovery and {signature, empty, script} for the one-time key.
Bytes vaultScript(ByteView recoveryKey, ByteView oneTimeKey) {
  Bytes script;
  pushKey(script, recoveryKey);
  script.insert(script.end(), {kOpCheckSig, kOpIfDup, kOpNotIf});
  pushKey(script, oneTimeKey);
  script.insert(script.end(), {kOpCheckSig, kOpEndIf});
  return script;
}

// Starts with the same recovery test as vaultScript, so recovery needs no waiting here either. In
// the other branch the wallet key's check leaves nothing on the stack, and OP_CHECKSEQUENCEVERIFY
// does not remove its operand, so the nonzero delay itself is the true result the script ends
// with.
Bytes stagingScript(ByteView recoveryKey, ByteView walletKey, std::int64_t delay) {
  const Bytes lock = delayPush(delay);
  Bytes script;
  pushKey(script, recoveryKey);
  script.insert(script.end(), {kOpCheckSig, kOpIfDup, kOpNotIf});
  pushKey(script, walletKey);
  script.push_back(kOpCheckSigVerify);
  script.insert(script.end(), lock.begin(), lock.end());
  script.insert(script.end(), {kOpCheckSequenceVerify, kOpEndIf});
  return script;
}

Bytes p2wshScript(ByteView witnessScript) {
  const crypto::Hash256 hash = crypto::sha256(witnessScript);
  // Witness version 0, then a push of the 32-byte hash.
  Bytes script{0x00, 0x20};
  script.insert(script.end(), hash.begin(), hash.end());
  return script;
}

std::string p2wshAddress(std::string_view hrp, ByteView witnessScript) {
  const crypto::Hash256 hash = crypto::sha256(witnessScript);
  auto address = crypto::segwitAddressEncode(hrp, {0, Bytes(hash.begin(), hash.end())});
  if (!address) throw std::logic_error("P2WSH address");
  return *address;
}

// The named spans assume ten minutes per block: 36 blocks are 360 minutes or 6 hours, and 1008
// blocks are 7 days. Other delays are shown as a number of blocks.
std::string delayLabel(std::int64_t delay) {
  switch (delay) {
    case 36:
      return translate("≈ 6 годин");
    case 144:
      return translate("≈ 1 доба");
    case 432:
      return translate("≈ 3 доби");
    case 1008:
      return translate("≈ 7 днів");
    default:
      return translate("{0} блоків", {std::to_string(delay)});
  }
}

// The phrase is normalised before it is checked, and the key is the first receiving key of the
// first BIP84 account. Its coin type is 0 for "mainnet" and 1 for other modes, so the same phrase
// gives different recovery keys on the two networks.
RecoveryKey recoveryKeyFromPhrase(std::string_view phrase, std::string_view mode) {
  crypto::SecretString normalised = crypto::normalizeMnemonic(phrase);
  if (!crypto::isValidMnemonic(normalised.view()))
    throw UserError(translate("Резервна фраза невірна: перевірте слова"));
  const crypto::ExtendedKey root = seedRoot(normalised.view(), "");
  const std::vector<std::uint32_t> path =
      crypto::parsePath(mode == "mainnet" ? "m/84'/0'/0'/0/0" : "m/84'/1'/0'/0/0");
  auto node = root.derivePath(path);
  if (!node) throw std::runtime_error("recovery key derivation");
  RecoveryKey key;
  key.privateKey = crypto::SecretBytes(node->privateKey());
  key.publicKey = node->publicKey().compressed();
  key.address = btc::p2wpkhAddress(btcNetwork(chainConfig(mode, "btc")).hrp, key.publicKey);
  return key;
}

// Branch 5 must match the one createDeposit derives from the account key; otherwise the signing
// device would be pointed at a key that is not in the staging script.
std::string walletKeyPath(const ChainConfig& cfg, std::int64_t index) {
  return btcNetwork(cfg).accountPath + "/5/" + std::to_string(index);
}

// The record returned has no outpoint and no unvaults yet. locateVaultOutput and then
// presignUnvaults must run on it before the deposit has a way out other than the recovery key. The
// one-time key is returned beside the record and is not written into it.
NewDeposit createDeposit(const ChainConfig& cfg, std::string_view mode, const std::string& xpub,
                         std::int64_t index, std::int64_t delay, const std::string& recoveryPub,
                         std::int64_t now) {
  // An extended public key can derive non-hardened children alone, so the index has to stay below
  // the hardened range.
  if (index < 0 || index >= static_cast<std::int64_t>(crypto::kHardened))
    throw std::invalid_argument("the vault's nextIndex is out of range");
  auto account = crypto::ExtendedKey::parse(xpub);
  if (!account) throw std::invalid_argument("the account's Bitcoin key does not parse");
  auto branch = account->derive(5);
  auto child = branch ? branch->derive(static_cast<std::uint32_t>(index)) : std::nullopt;
  if (!child) throw std::runtime_error("no vault key at this index");
  const auto walletKey = child->publicKey().compressed();
  auto recovery = tryFromHex(recoveryPub);
  if (!recovery || recovery->size() != 33) throw damaged();

  NewDeposit made;
  // Not every 32-byte number is a valid secp256k1 private key, so the draw is repeated until one
  // is.
  made.oneTimeKey = crypto::randomSecret(32);
  while (!crypto::isValidPrivateKey(made.oneTimeKey)) made.oneTimeKey = crypto::randomSecret(32);
  const auto oneTime = crypto::PublicKey::fromPrivateKey(made.oneTimeKey)->compressed();

  const Bytes vault = vaultScript(*recovery, oneTime);
  const Bytes staging = stagingScript(*recovery, walletKey, delay);
  const std::string hrp = btcNetwork(cfg).hrp;
  Json& d = made.deposit;
  d = Json::object();
  d["id"] = toHex(crypto::randomBytes(8));
  d["mode"] = std::string(mode);
  d["index"] = index;
  d["delay"] = delay;
  d["R"] = toHex(*recovery);
  d["M"] = toHex(walletKey);
  d["K"] = toHex(oneTime);
  d["vaultScript"] = toHex(vault);
  d["stagingScript"] = toHex(staging);
  d["address"] = p2wshAddress(hrp, vault);
  d["stagingAddress"] = p2wshAddress(hrp, staging);
  d["unvaults"] = Json::array();
  d["createdAt"] = now;
  return made;
}

void locateVaultOutput(Json& deposit, const btc::Transaction& funding) {
  auto script = storedHex(deposit, "vaultScript");
  if (!script) throw damaged();
  // Outputs are compared by script and not by address. Exactly one must match: with none there is
  // nothing to spend, and with two the single recorded outpoint would leave one of them without an
  // unvault.
  const Bytes target = p2wshScript(*script);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < funding.outputs.size(); ++i) {
    if (funding.outputs[i].script != target) continue;
    if (found) throw std::runtime_error("vault output not found");
    found = i;
  }
  if (!found) throw std::runtime_error("vault output not found");
  deposit["txid"] = btc::txidOf(funding);
  deposit["vout"] = static_cast<std::int64_t>(*found);
  // Stored as decimal text, the form that storedSatoshi reads back.
  deposit["value"] = std::to_string(funding.outputs[*found].value);
}

void presignUnvaults(Json& deposit, crypto::SecretBytes& oneTimeKey) {
  // Clears the caller's key on each way out, exceptions included. After this call no further
  // unvault can be signed, so a new fee rate cannot be added later.
  struct Wipe {
    crypto::SecretBytes& key;
    ~Wipe() { key.clear(); }
  } wipe{oneTimeKey};
  if (!deposit.contains("txid") || !deposit.contains("vout") || !deposit.contains("value"))
    throw std::runtime_error("deposit outpoint unknown");
  const std::string txid = deposit["txid"].get<std::string>();
  const auto vout = static_cast<std::uint32_t>(storedInt(deposit, "vout", 0, 0xffffffffll));
  const std::uint64_t value = storedSatoshi(deposit, "value");
  auto vault = storedHex(deposit, "vaultScript");
  auto staging = storedHex(deposit, "stagingScript");
  if (!vault || !staging) throw damaged();

  auto sign = [&](btc::Transaction tx) {
    // The BIP143 digest covers the amount of the output being spent, so a wrong stored value would
    // make the signatures invalid.
    const crypto::Hash256 digest = btc::bip143Sighash(tx, 0, *vault, value);
    Bytes signature = crypto::signDerLowR(digest, oneTimeKey);
    signature.push_back(static_cast<std::uint8_t>(btc::kSighashAll));
    // The empty item is what the recovery check consumes; it fails that check and leads the script
    // to the one-time key.
    tx.inputs[0].witness = {std::move(signature), Bytes{}, *vault};
    return tx;
  };
  // Measured on a signed transaction with a fee of 0. The fee changes only the output's value,
  // which has a fixed width, so the size serves for the variants too.
  const std::uint64_t vsize = virtualSize(sign(unvaultTx(txid, vout, value, 0, *staging)));
  Json variants = Json::array();
  for (std::int64_t rate : kUnvaultFeeRates) {
    const std::uint64_t fee = static_cast<std::uint64_t>(rate) * vsize;
    // A variant is dropped when its fee is above a tenth of the value or leaves too little for
    // staging. For 100000 satoshi the first limit is 10000: at 150 vbytes a rate of 50 costs 7500
    // and passes it, while 100 costs 15000 and does not. The second test adds instead of
    // subtracting, so it cannot wrap below zero.
    if (fee > value * 100 / 1000 || value < fee + kMinStagingValue) continue;
    const btc::Transaction tx = sign(unvaultTx(txid, vout, value, fee, *staging));
    Json variant = Json::object();
    variant["feeRate"] = rate;
    variant["fee"] = std::to_string(fee);
    variant["txid"] = btc::txidOf(tx);
    variant["hex"] = toHex(btc::serialize(tx));
    variants.push_back(std::move(variant));
  }
  if (variants.empty()) throw UserError(translate("Сума замала для сейфа"));
  deposit["unvaults"] = std::move(variants);
}

// Rebuilds scripts and addresses from the three keys and the delay and compares them with the
// stored text, so a change to one field alone shows up. It returns normally when the record is
// consistent and throws otherwise.
void checkDepositIntegrity(const Json& deposit) {
  if (!deposit.is_object()) throw damaged();
  const ChainConfig& cfg = configOfMode(deposit);
  auto r = storedHex(deposit, "R", 33);
  auto m = storedHex(deposit, "M", 33);
  auto k = storedHex(deposit, "K", 33);
  if (!r || !m || !k) throw damaged();
  const std::int64_t delay = storedInt(deposit, "delay", 1, 65535);
  Bytes vault;
  Bytes staging;
  try {
    vault = vaultScript(*r, *k);
    staging = stagingScript(*r, *m, delay);
  } catch (const std::invalid_argument&) {
    throw damaged();
  }
  for (const auto& key : {*r, *m, *k})
    if (!crypto::PublicKey::parse(key)) throw damaged();
  const std::string hrp = btcNetwork(cfg).hrp;
  if (deposit.value("vaultScript", Json()) != toHex(vault) ||
      deposit.value("stagingScript", Json()) != toHex(staging) ||
      deposit.value("address", Json()) != p2wshAddress(hrp, vault) ||
      deposit.value("stagingAddress", Json()) != p2wshAddress(hrp, staging))
    throw damaged();
  // The unvaults are the only way out besides the recovery key: each must spend the vault
  // output to the staging script.
  auto txid = deposit.find("txid");
  // Without a txid the deposit has no recorded funding, and there is no outpoint the unvaults
  // could be compared with.
  if (txid == deposit.end()) return;
  if (!txid->is_string() || !btc::prevHashFromTxid(txid->get<std::string>())) throw damaged();
  const auto vout = static_cast<std::uint32_t>(storedInt(deposit, "vout", 0, 0xffffffffll));
  const std::uint64_t value = storedSatoshi(deposit, "value");
  const Json& unvaults = deposit.value("unvaults", Json());
  if (!unvaults.is_array() || unvaults.empty()) throw damaged();
  const auto prevHash = *btc::prevHashFromTxid(txid->get<std::string>());
  for (const Json& variant : unvaults) {
    if (!variant.is_object()) throw damaged();
    auto hex = storedHex(variant, "hex");
    if (!hex) throw damaged();
    auto tx = btc::parseTransaction(*hex, true);
    const std::uint64_t fee = storedSatoshi(variant, "fee");
    (void)storedInt(variant, "feeRate", 1, 100000);
    // The order matters: the input and output counts are tested before element 0 is read, and fee
    // > value before the unsigned subtraction. An output that pays anything but the value less the
    // stated fee is refused.
    if (!tx || tx->inputs.size() != 1 || tx->outputs.size() != 1 ||
        tx->inputs[0].prevHash != prevHash || tx->inputs[0].prevIndex != vout ||
        tx->outputs[0].script != p2wshScript(staging) || fee > value ||
        tx->outputs[0].value != value - fee || variant.value("txid", Json()) != btc::txidOf(*tx))
      throw damaged();
  }
}

// Takes the cheapest variant that reaches the target, or the dearest one when none does. With
// rates 5, 20 and 50, a target of 12 gives 20 and a target of 80 gives 50. The result is a copy,
// since the sorted pointers lead into a local list.
Json chooseUnvault(const Json& deposit, double target) {
  const Json& unvaults = deposit.value("unvaults", Json());
  if (!unvaults.is_array() || unvaults.empty()) throw damaged();
  std::vector<const Json*> sorted;
  for (const Json& v : unvaults) {
    if (!v.is_object() || !v.contains("feeRate") || !v["feeRate"].is_number()) throw damaged();
    sorted.push_back(&v);
  }
  std::stable_sort(sorted.begin(), sorted.end(), [](const Json* a, const Json* b) {
    return (*a)["feeRate"].get<double>() < (*b)["feeRate"].get<double>();
  });
  for (const Json* v : sorted)
    if ((*v)["feeRate"].get<double>() >= target) return *v;
  return *sorted.back();
}

// The pointer leads into the deposit and is valid until that record changes or goes away; null
// means that the txid is not one of its unvaults.
const Json* unvaultById(const Json& deposit, std::string_view txid) {
  auto unvaults = deposit.find("unvaults");
  if (unvaults == deposit.end() || !unvaults->is_array()) return nullptr;
  for (const Json& v : *unvaults)
    if (v.is_object() && v.value("txid", "") == txid) return &v;
  return nullptr;
}

CompletionDraft draftCompletion(const Json& deposit, const std::string& unvaultTxid,
                                std::uint64_t stagingValue, ByteView destinationScript,
                                double feeRate) {
  auto staging = storedHex(deposit, "stagingScript");
  if (!staging) throw damaged();
  const std::int64_t delay = storedInt(deposit, "delay", 1, 65535);
  CompletionDraft draft;
  draft.stagingScript = *staging;
  draft.stagingValue = stagingValue;
  // The unvault has a single output, hence index 0. The input's sequence carries the delay, which
  // OP_CHECKSEQUENCEVERIFY in the staging script compares with its own number; a smaller value
  // would make the spend invalid.
  draft.tx.inputs.push_back(inputSpending(unvaultTxid, 0, static_cast<std::uint32_t>(delay)));
  draft.tx.outputs.push_back(
      {stagingValue, Bytes(destinationScript.begin(), destinationScript.end())});
  btc::Transaction measured = draft.tx;
  // The signature does not exist yet, so 73 zero bytes stand in for it: the longest DER signature
  // of 72 bytes and the hash type byte. The fee thus covers the real transaction, which may be a
  // few bytes smaller.
  measured.inputs[0].witness = {Bytes(73, 0), Bytes{}, *staging};
  draft.fee = feeAt(feeRate, virtualSize(measured));
  // What is left must reach the dust limit. The test also keeps the subtraction below from
  // wrapping: 50000 satoshi with a fee of 375 leave 49625.
  if (stagingValue < draft.fee + kDustLimit)
    throw UserError(translate("Сума замала, щоб покрити комісію"));
  draft.amount = stagingValue - draft.fee;
  draft.tx.outputs[0].value = draft.amount;
  // Taken after the final amount is set, because the digest covers the outputs; changing the draft
  // later would invalidate it.
  draft.digest = btc::bip143Sighash(draft.tx, 0, draft.stagingScript, stagingValue);
  return draft;
}

Bytes completionPsbt(const CompletionDraft& draft, ByteView walletKey, std::uint32_t fingerprint,
                     const std::string& walletKeyPath, ByteView destinationKey,
                     const std::string& destinationPath) {
  btc::Psbt psbt = btc::makePsbt(draft.tx);
  // A segwit signer needs the amount and script of the spent output, and for P2WSH also the
  // witness script behind the hash.
  btc::setWitnessUtxo(psbt.inputs[0], {draft.stagingValue, p2wshScript(draft.stagingScript)});
  Bytes key{btc::psbt_key::kInWitnessScript};
  psbt.inputs[0].set(std::move(key), draft.stagingScript);
  btc::addKeyOrigin(
      psbt.inputs[0], btc::psbt_key::kInBip32Derivation,
      {Bytes(walletKey.begin(), walletKey.end()), fingerprint, crypto::parsePath(walletKeyPath)});
  // The origin of the destination key lets the device recognise the output as one of its own.
  btc::addKeyOrigin(psbt.outputs[0], btc::psbt_key::kOutBip32Derivation,
                    {Bytes(destinationKey.begin(), destinationKey.end()), fingerprint,
                     crypto::parsePath(destinationPath)});
  return btc::encodePsbt(psbt);
}

SignedVaultTx finishCompletion(const CompletionDraft& draft, ByteView walletKey,
                               ByteView signature) {
  auto key = crypto::PublicKey::parse(walletKey);
  // The last byte is the hash type and is not part of the DER signature, so it is tested and then
  // cut off. Checking against the draft's digest refuses a signature made for another transaction
  // or by another key.
  if (!key || signature.size() < 9 || signature.back() != btc::kSighashAll ||
      !crypto::verifyDer(draft.digest, signature.first(signature.size() - 1), *key))
    throw UserError(translate("Підпис виводу із сейфа невірний"));
  btc::Transaction tx = draft.tx;
  tx.inputs[0].witness = {Bytes(signature.begin(), signature.end()), Bytes{}, draft.stagingScript};
  return {toHex(btc::serialize(tx)), btc::txidOf(tx), draft.fee, draft.amount};
}

// Expects three comma-separated parts: the input number 0, the wallet key exactly as passed in,
// and the signature in hex. Whitespace around the whole reply is dropped, but a space inside it
// makes the comparison fail.
Bytes deviceCompletionSignature(std::string_view reply, const std::string& walletKey) {
  auto unexpected = [] { return UserError(translate("Пристрій відповів незрозуміло")); };
  while (!reply.empty() && std::isspace(static_cast<unsigned char>(reply.front())))
    reply.remove_prefix(1);
  while (!reply.empty() && std::isspace(static_cast<unsigned char>(reply.back())))
    reply.remove_suffix(1);
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t comma = reply.find(',', start);
    // Without a further comma the length is npos, which takes the rest of the text as the last
    // part.
    parts.push_back(reply.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3 || parts[0] != "0" || parts[1] != walletKey || parts[2].empty())
    throw unexpected();
  auto signature = tryFromHex(parts[2]);
  // Plain hex is required, so a prefix is refused whatever tryFromHex makes of it.
  if (!signature || parts[2].starts_with("0x") || parts[2].starts_with("0X")) throw unexpected();
  return *signature;
}

bool firmwareSignsVault(std::string_view version) {
  if (version.empty()) return true;
  std::array<long, 3> numbers{0, 0, 0};
  std::size_t part = 0;
  for (std::size_t i = 0; i < version.size() && part < 3; ++part) {
    long n = 0;
    // The bound on n keeps a long run of digits from overflowing; the digits left over are skipped
    // with the rest of the part.
    while (i < version.size() && version[i] >= '0' && version[i] <= '9' && n < 1000000)
      n = n * 10 + (version[i++] - '0');
    numbers[part] = n;
    while (i < version.size() && version[i] != '.') ++i;
    if (i < version.size()) ++i;
  }
  return numbers >= std::array<long, 3>{0, 4, 0};
}

// Spends the given coins in one transaction with one output. Each coin brings its own witness
// script, so vault and staging outputs can be mixed: both scripts begin with the same recovery
// check and need no delay for it.
SignedVaultTx buildSweep(const std::vector<SweepCoin>& coins, ByteView recoveryPrivateKey,
                         ByteView destinationScript, double feeRate) {
  if (coins.empty()) throw UserError(translate("У сейфі немає монет"));
  std::uint64_t total = 0;
  btc::Transaction unsignedTx;
  for (const SweepCoin& coin : coins) {
    total += coin.value;
    unsignedTx.inputs.push_back(inputSpending(coin.txid, coin.vout, kReplaceableSequence));
  }
  unsignedTx.outputs.push_back({total, Bytes(destinationScript.begin(), destinationScript.end())});
  auto sign = [&](btc::Transaction tx) {
    for (std::size_t i = 0; i < coins.size(); ++i) {
      const crypto::Hash256 digest =
          btc::bip143Sighash(tx, i, coins[i].witnessScript, coins[i].value);
      Bytes signature = crypto::signDerLowR(digest, recoveryPrivateKey);
      signature.push_back(static_cast<std::uint8_t>(btc::kSighashAll));
      // Two items suffice here, as a valid recovery signature skips the other branch of the
      // script.
      tx.inputs[i].witness = {std::move(signature), coins[i].witnessScript};
    }
    return tx;
  };
  // The first signing serves to measure the size. The transaction is signed again after the fee
  // has been taken off, because the signatures cover the output value: coins of 30000 and 20000
  // with a fee of 400 pay out 49600.
  const std::uint64_t fee = feeAt(feeRate, virtualSize(sign(unsignedTx)));
  if (total < fee + kDustLimit) throw UserError(translate("Сума замала, щоб покрити комісію"));
  unsignedTx.outputs[0].value = total - fee;
  const btc::Transaction tx = sign(unsignedTx);
  return {toHex(btc::serialize(tx)), btc::txidOf(tx), fee, total - fee};
}

// Live are the stages in which coins still sit in the vault or staging output. "missing",
// "cancelled", "done" and "error" are not, so a failed query also makes a deposit count as not
// live.
bool isLive(const Json& status) {
  if (!status.is_object()) return false;
  const std::string kind = status.value("kind", "");
  return kind == "vaulted" || kind == "unvaulting" || kind == "ready";
}

// Follows the coins forward from the funding transaction to the spend of the vault output and then
// of the staging output, and stops at the first stage that is still open. Request failures come
// back as a status of kind "error" with the message.
Task<Json> depositStatus(ChainAccess& access, const ChainConfig& cfg, Json deposit) {
  auto status = [](const char* kind) {
    Json s = Json::object();
    s["kind"] = kind;
    return s;
  };
  auto failed = [&](const std::exception& e) {
    Json s = status("error");
    s["msg"] = std::string(e.what());
    return s;
  };
  const std::string txid = deposit.value("txid", "");
  Json depositTx;
  try {
    std::string path = "/tx/" + txid + "/status";
    depositTx = co_await btcGet(access, cfg, std::move(path));
  } catch (const HttpError& e) {
    // The indexer does not know the transaction; any other failure says nothing about it.
    if (e.status() == 404 || e.status() == 400) co_return status("missing");
    co_return failed(e);
  } catch (const std::exception& e) {
    co_return failed(e);
  }
  try {
    std::string spendPath =
        "/tx/" + txid + "/outspend/" + std::to_string(deposit.value("vout", std::int64_t{0}));
    const Json spend = co_await btcGet(access, cfg, std::move(spendPath));
    if (!spend.is_object()) throw std::runtime_error("the indexer's outspend is no object");
    if (!spend.value("spent", false)) {
      Json s = status("vaulted");
      s["confirmed"] = depositTx.is_object() && depositTx.value("confirmed", false);
      co_return s;
    }
    const std::string spender = spend.value("txid", "");
    const Json* unvault = unvaultById(deposit, spender);
    // A spend by a transaction that is not among the stored unvaults is reported as cancelled,
    // with that transaction's id.
    if (!unvault) {
      Json s = status("cancelled");
      s["txid"] = spender;
      co_return s;
    }
    const std::uint64_t fee = storedSatoshi(*unvault, "fee");
    std::string unvaultPath = "/tx/" + spender + "/status";
    const Json unvaultStatus = co_await btcGet(access, cfg, std::move(unvaultPath));
    std::string stagingPath = "/tx/" + spender + "/outspend/0";
    const Json stagingSpend = co_await btcGet(access, cfg, std::move(stagingPath));
    if (stagingSpend.is_object() && stagingSpend.value("spent", false)) {
      const std::string by = stagingSpend.value("txid", "");
      // Without a recorded completeTxid, a spent staging output counts as cancelled, so the id has
      // to be in the record for a completion to be reported as done.
      const bool ours = deposit.contains("completeTxid") && by == deposit.value("completeTxid", "");
      Json s = status(ours ? "done" : "cancelled");
      s["txid"] = by;
      co_return s;
    }
    const std::uint64_t value = storedSatoshi(deposit, "value") - fee;
    const std::int64_t delay = storedInt(deposit, "delay", 1, 65535);
    // The delay counts from the unvault's confirmation, so the full number is left while it is
    // unconfirmed.
    std::int64_t left = delay;
    if (unvaultStatus.is_object() && unvaultStatus.value("confirmed", false)) {
      std::string tipPath = "/blocks/tip/height";
      const Json tip = co_await btcGet(access, cfg, std::move(tipPath));
      if (!tip.is_number_integer() || !unvaultStatus.contains("block_height") ||
          !unvaultStatus["block_height"].is_number_integer())
        throw std::runtime_error("the indexer gave no block height");
      // The spend is valid from height block_height + delay, and the next block is tip + 1. For an
      // unvault in block 100 with a delay of 36, a tip of 134 gives 136 - 135 = 1 block left, and
      // a tip of 135 gives 0, which is ready.
      left =
          unvaultStatus["block_height"].get<std::int64_t>() + delay - (tip.get<std::int64_t>() + 1);
    }
    Json s = status(left <= 0 ? "ready" : "unvaulting");
    s["txid"] = spender;
    s["value"] = std::to_string(value);
    if (left > 0) s["left"] = left;
    co_return s;
  } catch (const std::exception& e) {
    co_return failed(e);
  }
}

}  // namespace quarnel::vault
