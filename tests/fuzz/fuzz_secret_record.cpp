// The plaintext reader of encrypted records against nlohmann's JSON parser, its writer round
// trip, and the stored record reader, on arbitrary input.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/json.h"
#include "wallet/secret_payload.h"
#include "wallet/secret_record.h"

using namespace quarnel;

namespace {

std::size_t nesting(std::string_view text) {
  std::size_t open = 0;
  for (char c : text) open += (c == '[' || c == '{');
  return open;
}

std::string fieldOf(const nlohmann::json& doc, const char* name) {
  if (!doc.is_object()) return {};
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void checkPayload(std::string_view text) {
  auto payload = parsePayloadText(text);
  // nlohmann skips a UTF-8 byte order mark and stops at a NUL byte, neither of which JSON
  // allows; deep nesting is refused here on purpose.
  if (!text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos &&
      nesting(text) < 60) {
    nlohmann::json doc;
    bool accepted = true;
    bool comparable = true;
    try {
      doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
      comparable = false;  // a number beyond double: nlohmann refuses, JSON (and JS) allow it
    } catch (const nlohmann::json::exception&) {
      accepted = false;
    }
    if (comparable && accepted != payload.has_value()) std::abort();
    if (!comparable) accepted = false;
    if (accepted && (payload->mnemonic.view() != fieldOf(doc, "mnemonic") ||
                     payload->passphrase.view() != fieldOf(doc, "passphrase")))
      std::abort();
  }
  if (!payload) return;
  crypto::SecretString written = payloadText(*payload);
  auto again = parsePayloadText(written.view());
  if (!again || again->mnemonic.view() != payload->mnemonic.view() ||
      again->passphrase.view() != payload->passphrase.view() ||
      payloadText(*again).view() != written.view())
    std::abort();
}

void checkRecord(std::string_view text) {
  auto json = parseJson(text);
  if (!json) return;
  auto record = parseRecord(*json);
  if (!record) return;
  (void)paramsWithinLimits(record->params);
  auto again = parseRecord(recordToJson(*record));
  if (!again || again->params.N != record->params.N || again->params.r != record->params.r ||
      again->params.p != record->params.p || again->salt != record->salt ||
      again->nonce != record->nonce || again->ct != record->ct)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkPayload(text);
  checkRecord(text);
  return 0;
}
