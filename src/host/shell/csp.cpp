/*
 * Builds the page's policy as one string, with script-src as the last directive so that the hash
 * of each injected script can simply be appended to it.
 */
#include "host/shell/csp.h"

#include <sodium.h>

#include <vector>

namespace quarnel::host {

std::string scriptHashSource(std::string_view script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The length includes the terminating zero: 32 digest bytes give 44 characters and a 45-byte
  // buffer, which is then read as a C string.
  std::vector<char> text(sodium_base64_encoded_len(sizeof digest, sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(text.data(), text.size(), digest, sizeof digest,
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

std::string contentSecurityPolicy(std::span<const std::string> injectedScripts) {
  std::string policy =
      "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
      "connect-src 'none'; script-src 'self'";
  for (const auto& script : injectedScripts) policy += " " + scriptHashSource(script);
  return policy;
}

}  // namespace quarnel::host
