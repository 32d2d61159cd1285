#pragma once
// USDT checks: a fresh key whose address holds the money, the code and link that carry the key,
// the signed claim that asks the service backend for the claim's energy, the signer over the
// check key, and the claim that moves the whole balance to the recipient.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chains/access.h"
#include "chains/signer.h"
#include "core/amount.h"
#include "core/event_loop.h"
#include "core/json.h"
#include "core/task.h"
#include "crypto/secure_buffer.h"
#include "services/backend.h"

namespace quarnel::services {

/// Energy a TRON check address holds before its claim is sent.
inline constexpr std::int64_t kCheckClaimEnergy = 65000;
/// How long a claim waits for that energy, and how often it looks.
inline constexpr Millis kClaimEnergyWaitMs = 90000;
/// How long a creation waits for the energy of the funding transfer.
inline constexpr Millis kCreationEnergyWaitMs = 120000;
inline constexpr Millis kCheckPollMs = 3000;
/// BNB sent to a BNB Smart Chain check address for the claim's gas (0.0001 BNB).
inline constexpr std::uint64_t kCheckGasWei = 100000000000000ull;
/// Characters of a check code: "c", the chain letter, 43 of unpadded base64url.
inline constexpr std::size_t kCheckCodeLength = 45;

/// A check's chain and key as a code carries them.
struct CheckCodeParts {
  std::string chain;  ///< "tron" or "bsc"
  crypto::SecretBytes key;
};

/// 32 random bytes that form a valid secp256k1 private key.
[[nodiscard]] crypto::SecretBytes newCheckKey();
/// The check address of `key` on `chain` ("tron": base58check, "bsc": EIP-55 hex). Throws
/// std::invalid_argument for another chain or a key that is not valid.
[[nodiscard]] std::string checkAddress(std::string_view chain, ByteView key);
/// "c" + "t" or "b" + the key in unpadded base64url. Throws as checkAddress.
[[nodiscard]] std::string encodeCheckCode(std::string_view chain, ByteView key);
/// The chain and key of a code (white space around it ignored); nothing for any other text.
[[nodiscard]] std::optional<CheckCodeParts> parseCheckCode(std::string_view text);
/// The link that opens `code`: the Telegram Mini App when both its bot and app are configured,
/// else the site's claim page with the code in the fragment (never in a query, which servers
/// log).
[[nodiscard]] std::string checkLink(std::string_view code, std::string_view telegramBot,
                                    std::string_view telegramApp, std::string_view siteBase);
/// checkLink with the configuration in force.
[[nodiscard]] std::string checkLink(std::string_view code);
/// Telegram's share page for a check link with its message.
[[nodiscard]] std::string telegramShareUrl(std::string_view link, std::string_view text);

/// The body of the energy request: proof that the caller holds the check key.
struct SignedClaim {
  std::string address;  ///< the check's TRON address
  std::int64_t ts = 0;  ///< seconds since the epoch
  std::string pubkey;   ///< the 65-byte uncompressed public key, hex
  std::string sig;      ///< compact r ‖ s, low-S, hex
};
/// The text a claim signs (its SHA-256 is the digest).
[[nodiscard]] std::string claimMessage(std::string_view address, std::int64_t ts);
/// The claim for `key` made at `ts`. Throws std::invalid_argument for a key that is not valid.
[[nodiscard]] SignedClaim makeSignedClaim(ByteView key, std::int64_t ts);
[[nodiscard]] Json signedClaimJson(const SignedClaim& claim);

/// A Signer over a check key: EVM plans sign their sighash, TRON plans their txid, each only
/// when the plan is sent from the key's own address. Bitcoin is refused. It wipes its copy of
/// the key when destroyed or asked to.
class CheckSigner final : public Signer {
 public:
  /// Throws std::invalid_argument for a key that is not valid.
  explicit CheckSigner(crypto::SecretBytes key);
  [[nodiscard]] Task<evm::EvmSignature> signEvm(const EvmPlan& plan) override;
  [[nodiscard]] Task<TronSignature> signTron(const TronPlan& plan) override;
  /// Raises std::logic_error "checks do not hold BTC".
  [[nodiscard]] Task<Bytes> signBtc(const BtcPlan& plan) override;
  /// The key's check address on `chain` (throws as checkAddress).
  [[nodiscard]] std::string address(std::string_view chain) const;
  /// The key's signed claim made at `ts`.
  [[nodiscard]] SignedClaim claim(std::int64_t ts) const;
  void wipe();

 private:
  crypto::SecretBytes key_;
};

/// The USDT at `address` on the main network of `chain`; 0 when the chain lists no USDT.
/// Raises the request's error when the balance cannot be read.
[[nodiscard]] Task<Amount> checkBalance(ChainAccess& access, std::string chain,
                                        std::string address);

/// Moves the whole USDT balance of the check of `key` on `chain` to `to` on the main network and
/// gives the transaction id. On TRON it first asks the service backend for the claim's energy
/// when the address holds less than 65000 and waits up to 90000 ms for it. Raises UserError
/// "Цей чек уже забрали" for an empty check, the service and energy texts, and the planner's
/// and the broadcast's errors. `progress` gets the step's text.
[[nodiscard]] Task<std::string> claimCheck(ChainAccess& access, ServiceBackend& backend,
                                           EventLoop& loop, std::string chain,
                                           crypto::SecretBytes key, std::string to,
                                           std::function<void(const std::string&)> progress);

}  // namespace quarnel::services
