// Extended keys (xpub/xprv) and key paths from arbitrary input. Random text almost never
// passes the base58 checksum, so an input of exactly 78 bytes is also tried as the raw
// serialisation behind a valid checksum, to reach the field checks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "crypto/base58.h"
#include "crypto/bip32.h"

using namespace quarnel::crypto;

namespace {

void checkKey(std::string_view text) {
  const auto key = ExtendedKey::parse(text);
  if (!key) return;
  if (key->isPrivate()) {
    if (key->toBase58Private().view() != text) std::abort();
    if (key->neuter().toBase58Public() != key->toBase58Public()) std::abort();
    (void)key->derive(kHardened);
  } else {
    if (key->toBase58Public() != text) std::abort();
    if (key->derive(kHardened)) std::abort();  // public nodes have no hardened children
    (void)key->derive(0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkKey(text);
  if (size == 78) checkKey(base58CheckEncode(ByteView(data, size)));

  try {
    const auto path = parsePath(text);
    if (text.empty() || text[0] != 'm' || path.size() > kMaxPathDepth) std::abort();
  } catch (const quarnel::UserError& e) {
    // what() is a C string: compare up to a NUL the input may hold.
    const std::string expected = "Bad path " + std::string(text.substr(0, text.find('\0')));
    const bool deep =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) > kMaxPathDepth;
    if (std::string(e.what()) != expected && !deep) std::abort();
  }
  return 0;
}
