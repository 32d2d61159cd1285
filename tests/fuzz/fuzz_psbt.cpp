// PSBTs from arbitrary bytes: whatever decodes must encode to the same bytes, and its typed
// fields read without failing.
#include <cstdint>
#include <cstdlib>

#include "chains/btc/psbt.h"

using namespace quarnel;
using namespace quarnel::btc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  if (const auto psbt = decodePsbt(bytes)) {
    if (encodePsbt(*psbt) != Bytes(bytes.begin(), bytes.end())) std::abort();
    for (const PsbtMap& input : psbt->inputs) {
      (void)witnessUtxo(input);
      (void)partialSignatures(input);
      for (const KeyOrigin& origin : keyOrigins(input, psbt_key::kInBip32Derivation))
        if (origin.publicKey.size() != 33 && origin.publicKey.size() != 65) std::abort();
    }
    for (const PsbtMap& output : psbt->outputs)
      (void)keyOrigins(output, psbt_key::kOutBip32Derivation);
  }
  // Bytes as a transaction: a parsed one serialises back to the same bytes.
  for (bool witness : {false, true}) {
    if (const auto tx = parseTransaction(bytes, witness)) {
      if (serialize(*tx, witness) != Bytes(bytes.begin(), bytes.end())) std::abort();
    }
  }
  return 0;
}
