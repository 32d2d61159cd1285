#pragma once
// SLIP-39 Shamir backup shares (the revision with the extendable-backup flag), and the
// program's own use of them: a BIP39 phrase's entropy split into one group of shares.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bytes.h"
#include "crypto/secure_buffer.h"

namespace quarnel::crypto {

/// The 1024 words of the SLIP-39 English list, in order.
[[nodiscard]] std::span<const std::string_view> slip39Words();

struct Slip39Group {
  int threshold = 0;  ///< member threshold
  int count = 0;      ///< member count
};

struct Slip39Options {
  std::vector<Slip39Group> groups;
  int groupThreshold = 1;
  bool extendable = true;
  int iterationExponent = 1;    ///< 0 to 15: 10000 × 2^e PBKDF2 rounds in all
  std::string_view passphrase;  ///< printable ASCII
  /// Fills its argument with random bytes (the identifier, the polynomials); the system's
  /// random source when empty.
  std::function<void(std::span<std::uint8_t>)> random;
};

/// For each group its shares as space-separated words, member index 0 first. Raises UserError
/// "Секрет має бути щонайменше 128 біт і парної довжини", "Поріг груп більший за кількість груп",
/// "Поріг 1 з кількох частин не дозволено: просто зробіть копії" or "Невірний поріг або кількість
/// частин", checked in that order; std::invalid_argument for an iteration exponent outside 0-15
/// or a passphrase that is not printable ASCII.
[[nodiscard]] std::vector<std::vector<SecretString>> slip39Split(ByteView secret,
                                                                 const Slip39Options& options);

/// The master secret of a set of shares decrypted with `passphrase`. Raises UserError with the
/// message of the first fault: an unknown word, a short share, a checksum, the length or
/// padding, group parameters, no shares, shares of different sets, different thresholds in a
/// group, a digest that does not fit, too few shares.
[[nodiscard]] SecretBytes slip39Combine(std::span<const SecretString> shares,
                                        std::string_view passphrase = {});

/// The shares of one group, `threshold` of `count`, of the entropy of a BIP39 phrase, with
/// this program's parameters (extendable, exponent 1, empty passphrase, random identifier).
/// Raises UserError "Невірна сід-фраза" for a phrase that is not valid English BIP39, or a
/// message of slip39Split.
[[nodiscard]] std::vector<SecretString> splitSeed(std::string_view phrase, int threshold,
                                                  int count);

/// The BIP39 phrase of a set of shares made from a phrase's entropy (empty passphrase). Raises
/// the messages of slip39Combine and "Відновлений секрет не схожий на сід-фразу BIP39".
[[nodiscard]] SecretString restoreSeed(std::span<const SecretString> shares);

/// A pasted text cut into share texts: lower-cased, lines of words, empty lines dropped. When
/// every line has a share's number of words (20, 23, 27, 30 or 33) each line is one share;
/// otherwise all words in order are cut into shares of one length: the first of 33, 20, 30,
/// 27, 23 that divides the number of words and gives pieces whose checksums hold, else 33 when
/// it divides it, else 20 (the last piece may then be shorter).
[[nodiscard]] std::vector<SecretString> cutShares(std::string_view text);

}  // namespace quarnel::crypto
