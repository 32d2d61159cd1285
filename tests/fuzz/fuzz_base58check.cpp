// Base58 and base58check decoding of arbitrary text, with round trips both ways.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/base58.h"

using namespace quarnel::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Text → bytes → text: base58 has one spelling per byte string.
  if (const auto bytes = base58Decode(text)) {
    if (base58Encode(*bytes) != text) std::abort();
  }
  if (const auto payload = base58CheckDecode(text)) {
    if (base58CheckEncode(*payload) != text) std::abort();
    const auto secret = base58CheckDecodeSecret(text);
    if (!secret || secret->size() != payload->size()) std::abort();
  }

  // Bytes → text → bytes, for texts the decoder reads at all.
  const ByteView bytes(data, size);
  const std::string encoded = base58Encode(bytes);
  const auto back = base58Decode(encoded);
  if (encoded.size() > kBase58MaxDecodeLength) {
    if (back) std::abort();
    return 0;
  }
  if (!back || *back != Bytes(bytes.begin(), bytes.end())) std::abort();
  const std::string checkEncoded = base58CheckEncode(bytes);
  const auto checked = base58CheckDecode(checkEncoded);
  if (checkEncoded.size() <= kBase58MaxDecodeLength &&
      (!checked || *checked != Bytes(bytes.begin(), bytes.end()))) {
    std::abort();
  }
  return 0;
}
