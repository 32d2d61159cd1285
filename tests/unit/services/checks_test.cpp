/*
 * Checks the short text codes that carry a check's private key, the links built from them, the
 * signed claim, and the signer that works from the check's own address. Most tests start from one
 * fixed key, encode it as a 43-character body behind a two-letter prefix, and then bend one detail
 * so that a refusal has one cause. Encoding and parsing are tested as inverses of each other.
 * Claims and transaction signatures are confirmed by verification or key recovery against the same
 * key, not against stored signatures.
 */
#include "services/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "core/async.h"
#include "core/hex.h"
#include "crypto/base64url.h"
#include "crypto/hash.h"
#include "crypto/secp256k1.h"

namespace quarnel::services {
namespace {

// Dereferences the parse result directly, so the argument must be well-formed hex, as the literals
// in these tests are.
Bytes keyOf(std::string_view hex) {
  return *tryFromHex(hex);
}

const std::string kKey = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";
// The group order n of secp256k1, and n − 1 (the largest valid key).
const std::string kOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
const std::string kOrderLess1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

// A 32-byte key is 256 bits and each base64url character holds 6, so the body takes 43 characters
// (258 bits) and the last one has two bits that belong to no key byte.
std::string body(std::string_view hex) {
  return crypto::base64UrlEncode(keyOf(hex));
}

TEST(CheckCode, RefusesEveryMalformedCode) {
  const std::string good = body(kKey);
  // The length cases cut or extend this body by one character, so they mean nothing unless it is
  // exactly 43 long.
  ASSERT_EQ(good.size(), 43u);
  struct Case {
    const char* what;
    std::string text;
  };
  // Several cases keep the total length of 45 so that the length check cannot be what refuses
  // them. "B" stands for 000001 in base64url, which sets one of the two spare bits; accepting it
  // would let different texts mean the same key. A key must lie between 1 and n − 1, so zero, n
  // itself and 64 f digits fall outside, and the case with "cb" shows that the range holds for
  // that prefix too.
  const Case cases[] = {
      {"empty", ""},
      {"42 key characters", "ct" + good.substr(0, 42)},
      {"44 key characters", "ct" + good + "A"},
      {"padded", "ct" + good + "="},
      {"padding inside", "ct" + good.substr(0, 42) + "="},
      {"another chain letter", "ce" + good},
      {"capital chain letter", "cT" + good},
      {"no leading c", "xt" + good},
      {"standard alphabet +", "ct" + good.substr(0, 42) + "+"},
      {"standard alphabet /", "ct/" + good.substr(1)},
      {"a space inside", "ct" + good.substr(0, 20) + " " + good.substr(21)},
      {"unused bits set", "ct" + good.substr(0, 42) + "B"},
      {"key zero", "ct" + body(std::string(64, '0'))},
      {"key equal to the order", "cb" + body(kOrder)},
      {"key above the order", "ct" + body(std::string(64, 'f'))},
  };
  for (const Case& c : cases) EXPECT_FALSE(parseCheckCode(c.text)) << c.what << ": " << c.text;
  // Without one accepted code, a parser that refused everything would pass the loop above.
  ASSERT_TRUE(parseCheckCode("ct" + good));
}

TEST(CheckCode, RoundTripsOnBothChainsAndIgnoresSurroundingSpace) {
  // An ordinary key and the two ends of the valid range. Key 1 has 31 leading zero bytes, which
  // must survive because the body always encodes the full 32 bytes.
  for (const std::string& hex : {kKey, kOrderLess1, std::string(63, '0') + "1"}) {
    const Bytes key = keyOf(hex);
    for (const char* chain : {"tron", "bsc"}) {
      const std::string code = encodeCheckCode(chain, key);
      EXPECT_EQ(code.size(), kCheckCodeLength);
      auto parsed = parseCheckCode(" \t" + code + "\n ");
      ASSERT_TRUE(parsed) << code;
      EXPECT_EQ(parsed->chain, chain);
      EXPECT_EQ(toHex(parsed->key.view()), hex);
    }
  }
  // A caller's mistake throws, while a bad code typed by a user only gives an empty result from
  // parseCheckCode.
  EXPECT_THROW((void)encodeCheckCode("eth", keyOf(kKey)), std::invalid_argument);
  EXPECT_THROW((void)encodeCheckCode("tron", keyOf(kOrder)), std::invalid_argument);
  EXPECT_THROW((void)checkAddress("bsc", keyOf(std::string(64, '0'))), std::invalid_argument);
}

TEST(CheckCode, FreshKeysAreValidAndDistinct) {
  const crypto::SecretBytes a = newCheckKey();
  const crypto::SecretBytes b = newCheckKey();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_TRUE(crypto::isValidPrivateKey(a.view()));
  // A fixed key would pass the size and validity checks above; the inequality shows that the
  // second call made a new one.
  EXPECT_NE(toHex(a.view()), toHex(b.view()));
}

TEST(CheckLink, GoesToTelegramOnlyWithBothNamesElseToTheSiteFragment) {
  const std::string code = "ct" + body(kKey);
  struct Case {
    const char* bot;
    const char* app;
    std::string want;
  };
  // Names are trimmed before they are tested, so one made of spaces counts as absent. The fallback
  // puts the code after "#", a part of the address that browsers do not send to the server.
  const Case cases[] = {
      {"quarnel_bot", "wallet", "https://t.me/quarnel_bot/wallet?startapp=" + code},
      {" quarnel_bot ", " wallet\t", "https://t.me/quarnel_bot/wallet?startapp=" + code},
      {"", "wallet", "https://site.test/app/check.html#" + code},
      {"quarnel_bot", "  ", "https://site.test/app/check.html#" + code},
      {"", "", "https://site.test/app/check.html#" + code},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkLink(code, c.bot, c.app, "https://site.test"), c.want) << c.bot << "/" << c.app;
}

TEST(CheckLink, TelegramShareEncodesLinkAndText) {
  // The inner link's ":", "/", "?" and "=" are escaped so that its query cannot mix with the outer
  // one. "-" and "_" stay as they are, a space becomes %20, and each Cyrillic letter becomes two
  // escaped UTF-8 bytes, such as %D0%92 for the first.
  EXPECT_EQ(telegramShareUrl("https://t.me/b/a?startapp=ct-_x", "Вам чек: 1 USDT"),
            "https://t.me/share/"
            "url?url=https%3A%2F%2Ft.me%2Fb%2Fa%3Fstartapp%3Dct-_x&text=%D0%92%D0%B0%D0%BC%20%D1%"
            "87%D0%B5%D0%BA%3A%201%20USDT");
}

TEST(SignedClaim, SignsTheClaimTextWithLowSUnderTheCheckAddress) {
  const Bytes key = keyOf(kKey);
  // The caller supplies the time, so the signed text can be rebuilt exactly below.
  const SignedClaim claim = makeSignedClaim(key, 1760000000);
  EXPECT_EQ(claim.address, checkAddress("tron", key));
  EXPECT_EQ(claimMessage(claim.address, claim.ts),
            "quarnel-claim:" + claim.address + ":1760000000");
  const auto pub = crypto::PublicKey::fromPrivateKey(key);
  ASSERT_TRUE(pub);
  EXPECT_EQ(claim.pubkey, toHex(pub->uncompressed()));
  const std::string message = claimMessage(claim.address, claim.ts);
  const auto digest = crypto::sha256(
      ByteView(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  const Bytes sig = *tryFromHex(claim.sig);
  // The signature is r followed by s, 32 bytes each, with no recovery byte, so s starts at byte
  // 32. Hex texts of equal length and letter case compare in the same order as their numbers,
  // which is what the bound on s relies on.
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(crypto::verify(digest, sig, *pub));
  // s in the lower half of the order.
  EXPECT_LT(toHex(ByteView(sig.data() + 32, 32)),
            std::string("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0"));
}

TEST(CheckSigner, SignsOnlyPlansSentFromItsOwnAddressAndNoBitcoin) {
  EventLoop loop;
  const Bytes key = keyOf(kKey);
  CheckSigner signer{crypto::SecretBytes(ByteView(key))};
  TronPlan tron;
  tron.rawHex = "0a02abcd";
  // The id is the SHA-256 of the raw transaction bytes, so the plan is consistent before it
  // reaches the signer.
  tron.txid = toHex(crypto::sha256(*tryFromHex(tron.rawHex)));
  tron.from = checkAddress("tron", key);
  const TronSignature signature = loop.run(signer.signTron(tron));
  // Byte 64 holds 27 plus the recovery id, so subtracting 27 gives the id that recovery expects.
  // Getting the same public key back proves both the signed digest and the key used.
  const auto recovered = crypto::recoverPublicKey(
      *tryFromHex(tron.txid), ByteView(signature.data(), 64), signature[64] - 27);
  ASSERT_TRUE(recovered);
  EXPECT_TRUE(*recovered == *crypto::PublicKey::fromPrivateKey(key));

  // Only the sender changes, so the exception can come from nothing but the address comparison.
  tron.from = checkAddress("tron", keyOf(kOrderLess1));
  EXPECT_THROW((void)loop.run(signer.signTron(tron)), std::logic_error);
  EXPECT_THROW((void)loop.run(signer.signBtc(BtcPlan{})), std::logic_error);
}

}  // namespace
}  // namespace quarnel::services
