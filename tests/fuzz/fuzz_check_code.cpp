// Check codes from arbitrary text: whatever parses is a valid key that encodes back to the same
// code (trimmed), and its address and claim can be made without a fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/secp256k1.h"
#include "services/checks.h"

using namespace quarnel;
using namespace quarnel::services;

namespace {

std::string_view trimmed(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

void check(std::string_view text) {
  auto parts = parseCheckCode(text);
  if (!parts) return;
  if (parts->key.size() != 32 || !crypto::isValidPrivateKey(parts->key.view())) std::abort();
  if (encodeCheckCode(parts->chain, parts->key.view()) != trimmed(text)) std::abort();
  const std::string address = checkAddress(parts->chain, parts->key.view());
  if (address.empty()) std::abort();
  if (makeSignedClaim(parts->key.view(), 0).address != checkAddress("tron", parts->key.view()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text);
  // The bytes as a key: a code of them parses exactly when they form a valid key.
  if (size == 32) {
    const ByteView key(data, size);
    const bool valid = crypto::isValidPrivateKey(key);
    for (const char* prefix : {"ct", "cb"}) {
      if (!valid) break;
      const std::string code = encodeCheckCode(prefix[1] == 't' ? "tron" : "bsc", key);
      if (code.rfind(prefix, 0) != 0 || !parseCheckCode(code)) std::abort();
    }
  }
  return 0;
}
