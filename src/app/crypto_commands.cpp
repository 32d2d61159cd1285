/*
 * Generates and checks seed phrases for the router, with each call working from its own arguments
 * and keeping nothing for the next.
 */
#include "app/crypto_commands.h"

#include <stdexcept>

#include "crypto/bip39.h"
#include "crypto/secure_buffer.h"

namespace quarnel::app {

void registerCryptoCommands(Router& router) {
  router.add("generateMnemonic", "{words?}", "a new BIP39 seed phrase of 12 or 24 (default) words",
             [](const Json& args) -> Task<Json> {
               auto words = optionalInt(args, "words").value_or(24);
               // BIP39 also defines 15, 18 and 21 words; those lengths are refused here.
               if (words != 12 && words != 24) {
                 throw std::invalid_argument("field 'words' must be 12 or 24");
               }
               std::string phrase = crypto::generateMnemonic(static_cast<int>(words));
               Json answer{{"mnemonic", phrase}};
               // The answer already holds its own copy, so the wipe has to come after it is built;
               // done earlier, the caller would get zero bytes.
               crypto::memzero(phrase.data(), phrase.size());
               co_return answer;
             });
  router.add("isValidMnemonic", "{mnemonic}",
             "whether the text is a valid English BIP39 phrase (words, length, checksum)",
             [](const Json& args) -> Task<Json> {
               co_return crypto::isValidMnemonic(requireString(args, "mnemonic"));
             });
}

}  // namespace quarnel::app
