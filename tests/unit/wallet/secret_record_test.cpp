/*
 * Checks the format in which secrets are stored: a JSON record with scrypt parameters, salt, nonce
 * and ciphertext, around a small JSON payload with a mnemonic and a passphrase. Writing goes from
 * payload to sealSecret to recordToJson; reading goes through parseRecord, which judges the shape,
 * and then openSecret, which derives the key and checks the tag. A malformed record stops at the
 * first step, while an altered one passes it and fails at the second. Fixed vectors tie the
 * written bytes to another implementation.
 */
#include "wallet/secret_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/hex.h"

namespace quarnel {
namespace {

// Costs about 128 * 1024 * 8 bytes, 1 MiB, for each derivation, so tests that seal and open many
// records stay quick.
constexpr ScryptParams kSmall{1024, 8, 1};

Json readVectors() {
  // QUARNEL_SOURCE_DIR has to be a string literal, since it is joined to the path when compiling.
  // If the file cannot be opened, the text is empty and parsing it fails.
  std::ifstream in(QUARNEL_SOURCE_DIR "/tests/vectors/secret_records.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

SecretPayload payloadOf(std::string_view mnemonic, std::string_view passphrase) {
  return {crypto::SecretString(mnemonic), crypto::SecretString(passphrase)};
}

// Records written by an independent implementation open here, and this program writes the same
// bytes for the same salt, nonce and payload.
TEST(SecretRecord, MatchesIndependentImplementation) {
  Json vectors = readVectors();
  // Without this, a vector file with an empty list would pass with nothing compared.
  ASSERT_GE(vectors["cases"].size(), 5u);
  for (const Json& c : vectors["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    auto record = parseRecord(c["record"]);
    ASSERT_TRUE(record);
    std::string password = c["password"];
    std::string expected = c["payloadText"];

    auto opened = openSecret(*record, password);
    ASSERT_TRUE(opened);
    // The expected text goes through the parser as well, because a vector may spell its payload
    // differently from the way payloadText would.
    auto reference = parsePayloadText(expected);
    ASSERT_TRUE(reference);
    EXPECT_EQ(opened->mnemonic.view(), reference->mnemonic.view());
    EXPECT_EQ(opened->passphrase.view(), reference->passphrase.view());
    // Some records have a second password that must work too, for example another spelling with
    // the same normalised form.
    if (c.contains("opensAlsoWith")) {
      EXPECT_TRUE(openSecret(*record, c["opensAlsoWith"].get<std::string>()));
    }
    EXPECT_FALSE(openSecret(*record, password + "x"));

    // Such records must be readable, but are not expected to come out the same when written again.
    if (c.value("readOnly", false)) continue;
    EXPECT_EQ(payloadText(*opened).view(), expected);
    // Reusing the record's own parameters, salt and nonce takes the chance out of sealing, so the
    // output can be compared exactly.
    auto sealed = sealSecret(*opened, password, record->params, record->salt, record->nonce);
    // Comparing the dumped text, and not the values, also checks the order of the fields.
    EXPECT_EQ(dumpJson(recordToJson(sealed)), dumpJson(c["record"]));
  }
}

TEST(SecretRecord, ReadsAnyFieldOrderHexCaseAndPrefix) {
  Json original = readVectors()["cases"][0]["record"];
  std::string password = readVectors()["cases"][0]["password"];
  // "v" and "kdf" are left out on purpose: the record is read without them.
  Json shuffled = Json::object();
  auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  shuffled["ct"] = "0x" + upper(original["ct"]);
  shuffled["p"] = 1;
  shuffled["nonce"] = "0X" + upper(original["nonce"]);
  // A float with a whole value counts as an integer here, while 1024.5 is refused in a later test.
  // N, r and p are fixed numbers, so the first vector has to use 1024, 8 and 1 for the record to
  // open.
  shuffled["N"] = 1024.0;
  shuffled["salt"] = upper(original["salt"]);
  shuffled["r"] = 8;
  auto record = parseRecord(shuffled);
  ASSERT_TRUE(record);
  EXPECT_TRUE(openSecret(*record, password));
}

TEST(SecretRecord, WritesStoredFieldOrderInLowerCase) {
  auto record = sealSecret(payloadOf("pwcheck", ""), "password", kSmall);
  Json json = recordToJson(record);
  std::vector<std::string> keys;
  // The object iterates in the order of insertion, so this list is the order in which the fields
  // are stored.
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "kdf", "N", "r", "p", "salt", "nonce", "ct"}));
  EXPECT_EQ(json["v"], 1);
  EXPECT_EQ(json["kdf"], "scrypt");
  // Two hex digits make a byte, so the salt is 16 bytes and the nonce 24.
  EXPECT_EQ(json["salt"].get<std::string>().size(), 32u);
  EXPECT_EQ(json["nonce"].get<std::string>().size(), 48u);
  // {"mnemonic":"pwcheck","passphrase":""} is 38 bytes, plus the tag.
  EXPECT_EQ(json["ct"].get<std::string>().size(), 2u * (38 + 16));
  for (const char* field : {"salt", "nonce", "ct"})
    EXPECT_EQ(json[field].get<std::string>().find_first_not_of("0123456789abcdef"),
              std::string::npos);
}

TEST(SecretRecord, SamePayloadTwiceGivesDifferentRecords) {
  auto a = sealSecret(payloadOf("pwcheck", ""), "password", kSmall);
  auto b = sealSecret(payloadOf("pwcheck", ""), "password", kSmall);
  // Salt and nonce are drawn anew for each record, so two records do not reveal that they hold the
  // same payload and password.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.ct, b.ct);
  EXPECT_TRUE(openSecret(a, "password"));
  EXPECT_TRUE(openSecret(b, "password"));
}

TEST(SecretRecord, CompatibilityCharactersMeetTheirNfkcForm) {
  struct Case {
    const char* sealedWith;
    const char* openedWith;
  };
  // The pairs run both ways because the password is normalised when sealing and again when
  // opening; doing it on one side only would fail half of them. The full-width literals are split
  // in two since a hex escape would otherwise swallow the digits after it.
  for (auto [sealedWith, openedWith] : {Case{"\xEF\xAC\x81nance", "finance"},  // ﬁ ligature
                                        Case{"finance", "\xEF\xAC\x81nance"},
                                        Case{"\xEF\xBC\xA1\xEF\xBC\xA2"
                                             "12345678",
                                             "AB12345678"},  // full-width
                                        Case{"AB12345678",
                                             "\xEF\xBC\xA1\xEF\xBC\xA2"
                                             "12345678"}}) {
    SCOPED_TRACE(sealedWith);
    auto record = sealSecret(payloadOf("pwcheck", ""), sealedWith, kSmall);
    EXPECT_TRUE(openSecret(record, openedWith));
  }
}

TEST(SecretRecord, EmptyPasswordIsRefusedBeforeDerivation) {
  // Sealed under a real password, so the refusal below can only come from the empty one.
  auto record = sealSecret(payloadOf("pwcheck", ""), "password", kSmall);
  EXPECT_THROW((void)sealSecret(payloadOf("pwcheck", ""), "", kSmall), UserError);
  try {
    (void)openSecret(record, "");
    // Reached only if openSecret did not throw; an empty password is an error, not just a record
    // that does not open.
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Порожній пароль");
  }
}

// Flipping any part of a record makes it fail to open, never crash or parse-fail differently.
TEST(SecretRecord, TamperedRecordsDoNotOpen) {
  auto sealed = sealSecret(payloadOf("abandon abandon", "pp"), "password", kSmall);
  Json good = recordToJson(sealed);
  // Always changes the digit and keeps it hex: '0' becomes '1' and anything else becomes '0'. The
  // record therefore still parses.
  auto flipDigit = [](std::string hex, std::size_t at) {
    hex[at] = hex[at] == '0' ? '1' : '0';
    return hex;
  };
  struct Case {
    const char* name;
    Json record;
  };
  std::vector<Case> cases;
  std::string ct = good["ct"];
  // Covers both ends, the middle and the digit just before the last 32, which is the length in hex
  // of a 16-byte tag. Altered text and an altered tag are thus both tried.
  for (std::size_t at : {std::size_t{0}, ct.size() / 2, ct.size() - 33, ct.size() - 1}) {
    Json r = good;
    r["ct"] = flipDigit(ct, at);
    cases.push_back({"ct digit", r});
  }
  Json r = good;
  r["nonce"] = flipDigit(good["nonce"], 5);
  cases.push_back({"nonce digit", r});
  r = good;
  r["salt"] = flipDigit(good["salt"], 7);
  cases.push_back({"salt digit", r});
  r = good;
  // 2048 is a valid N, as 4 is a valid r and 2 a valid p, so the record is still read; each simply
  // leads to a different key.
  r["N"] = 2048;
  cases.push_back({"other N", r});
  r = good;
  r["r"] = 4;
  cases.push_back({"other r", r});
  r = good;
  r["p"] = 2;
  cases.push_back({"other p", r});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = parseRecord(c.record);
    // These records must be well formed, or the test would show only that the parser refuses them.
    ASSERT_TRUE(record);
    EXPECT_FALSE(openSecret(*record, "password"));
  }
}

TEST(SecretRecord, MalformedRecordsAreRefused) {
  Json good = recordToJson(sealSecret(payloadOf("pwcheck", ""), "password", kSmall));
  std::vector<std::pair<const char*, Json>> cases;
  // "v" and "kdf" are not in the list because a record without them is still read.
  for (const char* field : {"N", "r", "p", "salt", "nonce", "ct"}) {
    Json r = good;
    r.erase(field);
    cases.push_back({field, r});
  }
  // Copies the good record and replaces one field, so each case has a single cause.
  auto with = [&](const char* field, Json value) {
    Json r = good;
    r[field] = std::move(value);
    return r;
  };
  // Dropping one of the 108 digits leaves 107, which cannot be split into bytes.
  cases.push_back({"odd ct", with("ct", good["ct"].get<std::string>().substr(1))});
  cases.push_back({"ct not hex", with("ct", "zz" + good["ct"].get<std::string>().substr(2))});
  cases.push_back({"ct shorter than a tag", with("ct", "00ff")});
  cases.push_back({"short nonce", with("nonce", "00112233")});
  cases.push_back({"N as text", with("N", "1024")});
  cases.push_back({"negative N", with("N", -1024)});
  cases.push_back({"fractional N", with("N", 1024.5)});
  // 4294967296 is 2^32; cut down to 32 bits it would turn into 0 unnoticed.
  cases.push_back({"r above 32 bits", with("r", 4294967296ull)});
  cases.push_back({"not an object", Json::array()});
  for (auto& [name, record] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseRecord(record));
  }
}

TEST(SecretRecord, ParameterLimits) {
  struct Case {
    ScryptParams params;
    bool allowed;
  };
  // The main table takes 128 * N * r bytes: N = 1 << 22 with r = 1 makes 512 MiB and is allowed, 1
  // << 23 makes 1 GiB and is not. The other buffer takes 128 * r * p bytes, so p has to be limited
  // even when N is small: with r = 1, p = 4294967295 would need about 512 GiB.
  const Case cases[] = {
      {{65536, 8, 1}, true},
      {{2, 1, 1}, true},
      {{1u << 19, 8, 1}, true},   // 512 MiB
      {{1u << 20, 8, 1}, false},  // 1 GiB for V alone, plus the rest
      {{1u << 23, 1, 1}, false},
      {{1u << 22, 1, 1}, true},
      {{1ull << 40, 8, 1}, false},
      {{65535, 8, 1}, false},  // not a power of two
      {{1000, 8, 1}, false},
      {{1, 8, 1}, false},
      {{0, 8, 1}, false},
      {{65536, 0, 1}, false},
      {{65536, 8, 0}, false},
      {{65536, 8, 1u << 20}, false},  // B alone needs 1 GiB
      {{65536, 4294967295u, 1}, false},
      {{2, 1, 4294967295u}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.params.N << "/" << c.params.r << "/" << c.params.p);
    EXPECT_EQ(paramsWithinLimits(c.params), c.allowed);
  }
}

TEST(SecretPayload, ReadsWhatJsonAllows) {
  struct Case {
    const char* text;
    bool ok;
    const char* mnemonic;
    const char* passphrase;
  };
  // The reader is lenient about content and strict about syntax. A value that is not a string
  // reads as empty, a repeated key takes its last value, and a top-level string or array gives an
  // empty payload. Broken escapes, invalid UTF-8 and trailing text refuse the whole input.
  const Case cases[] = {
      {R"({"mnemonic":"a b","passphrase":"c"})", true, "a b", "c"},
      {R"({"passphrase":"c","mnemonic":"a b"})", true, "a b", "c"},
      {" {\n\t\"mnemonic\" : \"x\" , \"extra\": [1, -2.5e3, true, null, {}], \"passphrase\":\"\"} "
       "\r\n",
       true, "x", ""},
      {R"({"mnemonic":"\u0041\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"})", true,
       "A\xC3\xA9\xF0\x9F\x98\x80\"\\/\b\f\n\r\t", ""},
      {R"({"mnemonic":1,"passphrase":null})", true, "", ""},
      {R"({"mnemonic":"a","mnemonic":"b"})", true, "b", ""},
      {R"("pwcheck")", true, "", ""},
      {R"([])", true, "", ""},
      {"{\"mnemonic\":\"\xD0\xBF\xD0\xB0\"}", true, "\xD0\xBF\xD0\xB0", ""},
      {"", false, "", ""},
      {R"({"mnemonic":"a"} x)", false, "", ""},
      {R"({"mnemonic":"a",})", false, "", ""},
      {R"({"mnemonic":"\ud83d"})", false, "", ""},
      {R"({"mnemonic":"\ude00"})", false, "", ""},
      {R"({"mnemonic":"\x"})", false, "", ""},
      {"{\"mnemonic\":\"a\nb\"}", false, "", ""},
      {"{\"mnemonic\":\"\xC0\xAF\"}", false, "", ""},      // overlong
      {"{\"mnemonic\":\"\xED\xA0\x80\"}", false, "", ""},  // surrogate in UTF-8
      {"{\"mnemonic\":\"\xD0\"}", false, "", ""},          // truncated sequence
      {R"({"n":01})", false, "", ""},
      {R"({"n":1.})", false, "", ""},
      {R"({"n":tru})", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto payload = parsePayloadText(c.text);
    // Has to be an ASSERT: when a row that should parse does not, the lines below would
    // dereference an empty optional.
    ASSERT_EQ(payload.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(payload->mnemonic.view(), c.mnemonic);
    EXPECT_EQ(payload->passphrase.view(), c.passphrase);
  }
}

TEST(SecretPayload, DeepNestingIsRefusedNotRecursedInto) {
  // A parser that called itself for each of the 100000 brackets could exhaust the stack. The limit
  // lies somewhere from 20 levels, which must still parse, up to that depth.
  std::string deep = "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(parsePayloadText(deep));
  std::string shallow = "{\"x\":" + std::string(20, '[') + std::string(20, ']') + "}";
  EXPECT_TRUE(parsePayloadText(shallow));
}

TEST(SecretPayload, TextIsCompactMnemonicThenPassphrase) {
  EXPECT_EQ(payloadText(payloadOf("pwcheck", "")).view(),
            R"({"mnemonic":"pwcheck","passphrase":""})");
  // The control character 0x01 is written as an escape, while 0x7F and U+2028 stay as raw bytes.
  // The choice matters because this exact text is what gets encrypted, and another spelling would
  // change the ciphertext.
  EXPECT_EQ(payloadText(payloadOf("a\x01", "\x7f\xE2\x80\xA8")).view(),
            "{\"mnemonic\":\"a\\u0001\",\"passphrase\":\"\x7f\xE2\x80\xA8\"}");
}

}  // namespace
}  // namespace quarnel
