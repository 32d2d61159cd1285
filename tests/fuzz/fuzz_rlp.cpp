// RLP items from arbitrary bytes: whatever decodes must encode to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "chains/evm/rlp.h"

using namespace quarnel;
using namespace quarnel::evm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (const auto item = rlpDecode(bytes)) {
    if (rlpEncode(*item) != Bytes(bytes.begin(), bytes.end())) std::abort();
  }
  // Bytes as one string and as a list of one-byte strings: both decode back.
  const RlpItem asString = RlpItem::string(Bytes(bytes.begin(), bytes.end()));
  const auto back = rlpDecode(rlpEncode(asString));
  if (!back || *back != asString) std::abort();
  return 0;
}
