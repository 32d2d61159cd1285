// The aggregator's router call data from arbitrary bytes, as is and behind each swap selector:
// decoding never reads past the data, and whatever decodes names well-formed addresses.
#include <cstdint>
#include <cstdlib>

#include "crypto/eip55.h"
#include "services/swaps.h"

using namespace quarnel;

namespace {

void check(ByteView bytes) {
  const auto call = services::decodeRouterSwap(bytes);
  if (!call) return;
  for (const std::string* address : {&call->srcToken, &call->dstToken, &call->dstReceiver})
    if (!crypto::isChecksumAddress(*address)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  check(bytes);
  // swap(SwapExecutionParams) and swapSimpleMode(…)
  for (const Bytes& selector : {Bytes{0xe2, 0x1f, 0xd0, 0xe9}, Bytes{0x8a, 0xf0, 0x33, 0xfb}}) {
    Bytes call = selector;
    call.insert(call.end(), bytes.begin(), bytes.end());
    check(call);
  }
  return 0;
}
