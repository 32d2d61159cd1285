#pragma once
// The Bitcoin vault: deposits paid to a P2WSH output that only the recovery key or a one-time key
// K can spend. Right after a deposit is built, K pre-signs unvault transactions to a staging
// output and is erased; the staging output pays the recovery key at once or the wallet's vault
// key M after a relative lock (OP_CHECKSEQUENCEVERIFY). Records are JSON, binary values in
// lower-case hex, so that they go to the store as they are.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chains/access.h"
#include "chains/btc/transaction.h"
#include "chains/network.h"
#include "core/json.h"
#include "core/task.h"
#include "crypto/secure_buffer.h"

namespace quarnel::vault {

/// Rates, satoshi per virtual byte, at which unvault variants are pre-signed.
inline constexpr std::array<std::int64_t, 7> kUnvaultFeeRates{2, 4, 8, 15, 30, 60, 120};
/// The smallest output.
inline constexpr std::uint64_t kDustLimit = 546;
/// What an unvault variant must leave in the staging output.
inline constexpr std::uint64_t kMinStagingValue = 4 * kDustLimit;
/// BIP125-replaceable, no relative lock.
inline constexpr std::uint32_t kReplaceableSequence = 0xfffffffd;
/// The delays the setup screen offers, in blocks; 144 is the default.
inline constexpr std::array<std::int64_t, 4> kDelayChoices{36, 144, 432, 1008};
inline constexpr std::int64_t kDefaultDelay = 144;
/// A missing deposit may be removed after this long.
inline constexpr std::int64_t kDeadDepositMs = 86400000;

/// The minimal script-number push of a delay: OP_1..OP_16, else the shortest little-endian
/// form with a 0x00 added when the top bit is set. Raises std::invalid_argument "bad delay"
/// outside 1..65535.
[[nodiscard]] Bytes delayPush(std::int64_t delay);
/// push R, CHECKSIG, IFDUP, NOTIF, push K, CHECKSIG, ENDIF.
[[nodiscard]] Bytes vaultScript(ByteView recoveryKey, ByteView oneTimeKey);
/// push R, CHECKSIG, IFDUP, NOTIF, push M, CHECKSIGVERIFY, delay, CHECKSEQUENCEVERIFY, ENDIF.
/// Raises "bad delay" as delayPush.
[[nodiscard]] Bytes stagingScript(ByteView recoveryKey, ByteView walletKey, std::int64_t delay);
/// OP_0 push32(SHA-256 of the script).
[[nodiscard]] Bytes p2wshScript(ByteView witnessScript);
/// The bech32 address of p2wshScript under `hrp`.
[[nodiscard]] std::string p2wshAddress(std::string_view hrp, ByteView witnessScript);

/// The label of a delay: "≈ 6 годин", "≈ 1 доба", "≈ 3 доби", "≈ 7 днів", else "{0} блоків".
[[nodiscard]] std::string delayLabel(std::int64_t delay);

/// The recovery key of a phrase for a network mode ("mainnet" or "testnet").
struct RecoveryKey {
  crypto::SecretBytes privateKey;
  std::array<std::uint8_t, 33> publicKey{};
  std::string address;  ///< P2WPKH under the mode's prefix
};
/// The phrase normalised and checked (UserError "Резервна фраза невірна: перевірте слова"), its
/// BIP39 root with an empty passphrase, then m/84'/0'/0'/0/0 or m/84'/1'/0'/0/0.
[[nodiscard]] RecoveryKey recoveryKeyFromPhrase(std::string_view phrase, std::string_view mode);

/// A deposit record without its outpoint, and the private half of K.
struct NewDeposit {
  Json deposit;
  crypto::SecretBytes oneTimeKey;
};
/// Draws K and the id, derives M at child 5 / `index` of the account key `xpub`, builds both
/// scripts and their addresses. Raises "bad delay" and std::invalid_argument for a key that does
/// not parse.
[[nodiscard]] NewDeposit createDeposit(const ChainConfig& cfg, std::string_view mode,
                                       const std::string& xpub, std::int64_t index,
                                       std::int64_t delay, const std::string& recoveryPub,
                                       std::int64_t now);
/// The key path of M: the account path, then 5 and `index`.
[[nodiscard]] std::string walletKeyPath(const ChainConfig& cfg, std::int64_t index);

/// Sets txid, vout and value from the one output of `funding` that pays the vault address;
/// raises std::runtime_error "vault output not found" unless there is exactly one.
void locateVaultOutput(Json& deposit, const btc::Transaction& funding);

/// Fills `unvaults` (one variant per rate of kUnvaultFeeRates that costs at most a tenth of the
/// deposit and leaves kMinStagingValue), then wipes `oneTimeKey` whatever happens. Raises
/// "deposit outpoint unknown" without txid/vout/value, and UserError "Сума замала для сейфа"
/// when no variant can be made.
void presignUnvaults(Json& deposit, crypto::SecretBytes& oneTimeKey);

/// Rebuilds both scripts from R, K, M and delay and the vault address; raises UserError "Дані
/// сейфа пошкоджено" when the record does not match them, holds malformed values, names an
/// address of another network, or lacks its unvaults, or an unvault does not spend the vault
/// output to the staging script.
void checkDepositIntegrity(const Json& deposit);

/// The variant of the lowest rate at least `target`, else the one of the highest rate; raises
/// "Дані сейфа пошкоджено" when there is none.
[[nodiscard]] Json chooseUnvault(const Json& deposit, double target);

/// The unvault variant whose txid is `txid`, or null.
[[nodiscard]] const Json* unvaultById(const Json& deposit, std::string_view txid);

/// A signed transaction with what it costs and pays.
struct SignedVaultTx {
  std::string hex;
  std::string txid;
  std::uint64_t fee = 0;
  std::uint64_t amount = 0;
};

/// The completion before its signature: one input spending output 0 of the unvault with the
/// delay as its sequence, one output to `destinationScript`.
struct CompletionDraft {
  btc::Transaction tx;
  crypto::Hash256 digest{};
  Bytes stagingScript;
  std::uint64_t stagingValue = 0;
  std::uint64_t fee = 0;
  std::uint64_t amount = 0;
};
/// Raises UserError "Сума замала, щоб покрити комісію" when less than 546 satoshi would be left.
[[nodiscard]] CompletionDraft draftCompletion(const Json& deposit, const std::string& unvaultTxid,
                                              std::uint64_t stagingValue,
                                              ByteView destinationScript, double feeRate);
/// The PSBT (BIP174) of the unsigned completion for the device: the staging UTXO, its witness
/// script and M's key origin on the input, the destination's key origin on the output.
[[nodiscard]] Bytes completionPsbt(const CompletionDraft& draft, ByteView walletKey,
                                   std::uint32_t fingerprint, const std::string& walletKeyPath,
                                   ByteView destinationKey, const std::string& destinationPath);
/// The signed completion. Raises UserError "Підпис виводу із сейфа невірний" unless the
/// signature ends in SIGHASH_ALL and verifies under M, low-S, over the draft's digest.
[[nodiscard]] SignedVaultTx finishCompletion(const CompletionDraft& draft, ByteView walletKey,
                                             ByteView signature);

/// The signature of a device's answer "0,<M hex>,<signature hex>"; raises UserError
/// "Пристрій відповів незрозуміло" for another index or key, an empty or non-hex signature, or
/// any other shape.
[[nodiscard]] Bytes deviceCompletionSignature(std::string_view reply, const std::string& walletKey);
/// Whether firmware `version` signs vault completions: the first three dot-separated numbers at
/// least 0.4.0 (a missing number counts as 0); an empty version is not checked.
[[nodiscard]] bool firmwareSignsVault(std::string_view version);

/// A coin the sweep takes.
struct SweepCoin {
  std::string txid;
  std::uint32_t vout = 0;
  std::uint64_t value = 0;
  Bytes witnessScript;
};
/// All coins to `destinationScript`, each input signed by the recovery key. Raises "У сейфі
/// немає монет" without coins and "Сума замала, щоб покрити комісію" when under 546 satoshi
/// would arrive. A rate below 1 counts as 1.
[[nodiscard]] SignedVaultTx buildSweep(const std::vector<SweepCoin>& coins,
                                       ByteView recoveryPrivateKey, ByteView destinationScript,
                                       double feeRate);

/// The deposit's status as the indexer sees it: {kind: missing | vaulted | unvaulting | ready |
/// done | cancelled | error, …}. Never raises: a failed query gives `error` with its message
/// (an unknown deposit transaction gives `missing`).
[[nodiscard]] Task<Json> depositStatus(ChainAccess& access, const ChainConfig& cfg, Json deposit);

/// Whether a status keeps coins in the vault: vaulted, unvaulting or ready.
[[nodiscard]] bool isLive(const Json& status);

}  // namespace quarnel::vault
