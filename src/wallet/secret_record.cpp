/*
 * Seals a payload into an encrypted record and opens it again. Both directions go through
 * deriveKey, so they apply the same password rules, normalisation and scrypt call; sealing then
 * encrypts payloadText, and opening decrypts and hands the result to parsePayloadText.
 * recordToJson and parseRecord convert the record to and from its stored form. parseRecord checks
 * the form of the fields but not the scrypt cost, which paramsWithinLimits judges before a key is
 * derived.
 */
#include "wallet/secret_record.h"

#include <cmath>
#include <stdexcept>

#include "core/errors.h"
#include "core/translate.h"
#include "crypto/aead.h"
#include "crypto/random.h"
#include "crypto/scrypt.h"
#include "crypto/unicode.h"
#include "wallet/text_fields.h"

namespace quarnel {
namespace {

// The length of newly made salts; parseRecord accepts other lengths.
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;

// A count stored as a JSON number: a non-negative integer, also when written as 65536.0.
std::optional<std::uint64_t> readCount(const Json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    // The bound is 2^53, up to which a double holds every integer exactly; it also keeps the cast
    // below in range. 65536.5 fails the floor test.
    if (!std::isfinite(d) || d < 0 || d > 9007199254740992.0 || std::floor(d) != d)
      return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<Bytes> readHex(const Json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return tryFromHex(it->get_ref<const std::string&>());
}

}  // namespace

Json recordToJson(const EncryptedSecret& record) {
  Json out = Json::object();
  out["v"] = 1;
  out["kdf"] = "scrypt";
  out["N"] = record.params.N;
  out["r"] = record.params.r;
  out["p"] = record.params.p;
  out["salt"] = toHex(record.salt);
  out["nonce"] = toHex(record.nonce);
  out["ct"] = toHex(record.ct);
  return out;
}

std::optional<EncryptedSecret> parseRecord(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto N = readCount(value, "N");
  auto r = readCount(value, "r");
  auto p = readCount(value, "p");
  auto salt = readHex(value, "salt");
  auto nonce = readHex(value, "nonce");
  auto ct = readHex(value, "ct");
  if (!N || !r || !p || !salt || !nonce || !ct) return std::nullopt;
  // Both are narrowed to 32 bits below, where 4294967297 would otherwise turn into 1.
  if (*r > UINT32_MAX || *p > UINT32_MAX) return std::nullopt;
  // The ciphertext includes the tag, so anything shorter cannot be a sealed text.
  if (nonce->size() != crypto::kXChaChaNonceSize || ct->size() < crypto::kXChaChaTagSize)
    return std::nullopt;
  EncryptedSecret record;
  record.params = {*N, static_cast<std::uint32_t>(*r), static_cast<std::uint32_t>(*p)};
  record.salt = std::move(*salt);
  record.nonce = std::move(*nonce);
  record.ct = std::move(*ct);
  return record;
}

bool paramsWithinLimits(const ScryptParams& params) {
  const auto [N, r, p] = params;
  // A power of two shares no bit with its predecessor: 65536 & 65535 is 0, while 6 & 5 is 4.
  if (N < 2 || (N & (N - 1)) != 0 || r == 0 || p == 0) return false;
  // Each term is checked on its own first so that the sum cannot overflow.
  const std::uint64_t limit = kMaxRecordMemory;
  if (N > limit / 128 / r) return false;
  if (p > limit / 128 / r) return false;
  if (r > limit / 256) return false;
  // For N = 65536, r = 8, p = 1 this is 67108864 + 1024 + 2048 + 64 = 67112000 bytes. The checks
  // above hold r to at most 2^22, so 128 * r still fits the 32 bits it is computed in before the
  // multiplication by N widens it.
  const std::uint64_t memory =
      128 * r * N + 128 * r * std::uint64_t{p} + 256 * std::uint64_t{r} + 64;
  return memory <= limit;
}

crypto::SecretBytes deriveKey(std::string_view password, ByteView salt,
                              const ScryptParams& params) {
  if (password.empty()) throw UserError(translate("Порожній пароль"));
  // scrypt keys HMAC with the password, and HMAC pads a short key with zeros: "x" and "x\0"
  // would give the same key.
  checkTextField(password, TextField::password);
  if (!paramsWithinLimits(params)) throw std::invalid_argument("scrypt parameters out of range");
  // Makes equivalent spellings give one key, such as an accented letter typed as one code point or
  // as a letter plus a combining mark.
  crypto::SecretString normalized = crypto::nfkc(password);
  auto key = crypto::scrypt(normalized.bytes(), salt, params.N, params.r, params.p, kKeySize);
  if (!key) throw std::runtime_error("scrypt failed");
  return std::move(*key);
}

// Gives the same record for the same arguments. A nonce must not be used again with the same key
// for a different payload, so the caller must vary the salt or the nonce.
EncryptedSecret sealSecret(const SecretPayload& payload, std::string_view password,
                           const ScryptParams& params, ByteView salt, ByteView nonce) {
  crypto::SecretBytes key = deriveKey(password, salt, params);
  crypto::SecretString text = payloadText(payload);
  EncryptedSecret record;
  record.params = params;
  record.salt.assign(salt.begin(), salt.end());
  record.nonce.assign(nonce.begin(), nonce.end());
  record.ct = crypto::xchachaEncrypt(key.view(), nonce, text.bytes());
  return record;
}

EncryptedSecret sealSecret(const SecretPayload& payload, std::string_view password,
                           const ScryptParams& params) {
  if (password.empty()) throw UserError(translate("Порожній пароль"));
  // With a new salt, sealing twice under one password uses two different keys.
  Bytes salt = crypto::randomBytes(kSaltSize);
  Bytes nonce = crypto::randomBytes(crypto::kXChaChaNonceSize);
  return sealSecret(payload, password, params, salt, nonce);
}

std::optional<SecretPayload> openSecret(const EncryptedSecret& record, std::string_view password) {
  if (password.empty()) throw UserError(translate("Порожній пароль"));
  // Tested here because deriveKey would throw std::invalid_argument, which the catch below does
  // not take.
  if (!paramsWithinLimits(record.params)) return std::nullopt;
  crypto::SecretBytes key;
  try {
    key = deriveKey(password, record.salt, record.params);
  } catch (const UserError&) {
    return std::nullopt;  // a password that is not UTF-8 opens nothing
  }
  auto plain = crypto::xchachaDecrypt(key.view(), record.nonce, record.ct);
  // A wrong password and an altered ciphertext both fail the tag check and cannot be told apart.
  if (!plain) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  return parsePayloadText(text);
}

}  // namespace quarnel
