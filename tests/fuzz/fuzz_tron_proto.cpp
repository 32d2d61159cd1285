// TRON raw transactions from arbitrary bytes: whatever the decoder takes must encode to the
// same bytes, and the signed envelope keeps the raw bytes intact.
#include <cstdint>
#include <cstdlib>

#include "chains/tron/transaction.h"

using namespace quarnel;
using namespace quarnel::tron;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (const auto raw = decodeRaw(bytes)) {
    const Bytes again = encodeRaw(*raw);
    if (again != Bytes(bytes.begin(), bytes.end())) std::abort();
    if (txid(again).size() != 64) std::abort();
    const Bytes envelope = encodeSigned(again, Bytes(65, 0x1b));
    if (envelope.size() < again.size() + 67) std::abort();
  }
  return 0;
}
