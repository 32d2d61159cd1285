#pragma once
// The signer of a cold wallet: the transaction goes to the device, the person confirms it on
// the device's screen, and the device answers with the signature.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.h"
#include "device/device_manager.h"

namespace quarnel::device {

/// The longest PSBT, in hex characters, that the device accepts.
inline constexpr std::size_t kMaxDevicePsbtHex = 15000;

/// A signature of SIGNEVM or SIGNTRON.
struct DeviceSignature {
  std::array<std::uint8_t, 32> r{};
  std::array<std::uint8_t, 32> s{};
  std::uint8_t recovery = 0;  ///< 0 or 1
};

/// Reads a signature answer: hex (white space around it ignored) of r, s and a recovery byte
/// of 0 or 1. Raises DeviceError "proto" "Пристрій дав невірний підпис" for anything else.
[[nodiscard]] DeviceSignature parseDeviceSignature(std::string_view text);

/// One signed input of a SIGNBTC answer.
struct DeviceBtcSignature {
  std::uint32_t index = 0;  ///< input index
  Bytes publicKey;          ///< the key that signed
  Bytes signature;          ///< as it goes into the PSBT's partial signatures (DER + sighash)
};

/// Reads a SIGNBTC answer: space-separated "index,public key hex,signature hex" items. Raises
/// DeviceError "proto" "Пристрій відповів незрозуміло" for an index that is not decimal digits
/// (or too large), a field that is empty or not hex, or an item of another shape.
[[nodiscard]] std::vector<DeviceBtcSignature> parseDeviceBtcSignatures(std::string_view text);

/// What signing an EVM transaction needs of its plan.
struct EvmSigningInput {
  std::string path;         ///< signing key path, e.g. m/44'/60'/0'/0/0
  std::string unsignedHex;  ///< unsigned serialised transaction, with or without "0x"
  std::string from;         ///< the sender address the signature must belong to
};

/// What signing a TRON transaction needs of its plan.
struct TronSigningInput {
  std::string path;    ///< signing key path, e.g. m/44'/195'/0'/0/0
  std::string rawHex;  ///< the raw transaction data, with or without "0x"
  std::string from;    ///< the sender address (base58) the signature must belong to
};

/// What signing a Bitcoin transaction needs of its plan.
struct BtcSigningInput {
  std::string psbtHex;  ///< the unsigned PSBT; its inputs carry their key paths
};

class DeviceSigner {
 public:
  /// A signer for the cold wallet of master fingerprint `fingerprint`, over `device`'s
  /// shared session. `device` must outlive the signer.
  DeviceSigner(DeviceManager& device, std::uint32_t fingerprint)
      : device_(device), fingerprint_(fingerprint) {}

  /// SIGNEVM of the path and the unsigned transaction. Raises the device's errors,
  /// "Пристрій дав невірний підпис" for a malformed signature and "Підпис пристрою не для
  /// цього гаманця" when it does not recover to `from` over the keccak-256 of the transaction.
  [[nodiscard]] Task<DeviceSignature> signEvm(EvmSigningInput input);
  /// SIGNTRON of the path and the raw data; the 65-byte TRON form r ‖ s ‖ (27 + recovery).
  /// Raises as signEvm, checking the signature over the SHA-256 of the raw data.
  [[nodiscard]] Task<std::array<std::uint8_t, 65>> signTron(TronSigningInput input);
  /// SIGNBTC of the PSBT; the signed inputs as the device answered them, for the Bitcoin
  /// signer to place into the PSBT. A PSBT longer than kMaxDevicePsbtHex is refused before
  /// anything is sent to the device.
  [[nodiscard]] Task<std::vector<DeviceBtcSignature>> signBtc(BtcSigningInput input);

  /// The master fingerprint of the wallet this signer is for.
  [[nodiscard]] std::uint32_t fingerprint() const noexcept { return fingerprint_; }

 private:
  DeviceManager& device_;
  std::uint32_t fingerprint_;
};

}  // namespace quarnel::device
