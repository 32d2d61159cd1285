/*
 * Checks scrypt from both sides: published parameter sets read from JSON must give the expected
 * key in hex, and unusable parameters must give an empty optional instead of a key.
 */
#include "crypto/scrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/hex.h"
#include "vectors.h"

namespace quarnel::crypto {
namespace {

TEST(Scrypt, Rfc7914Vectors) {
  // The 1 GiB case runs only when QUARNEL_SLOW_TESTS is set: it takes many seconds under ASan.
  const bool slow = std::getenv("QUARNEL_SLOW_TESTS") != nullptr;
  // The init-statement keeps the parsed document alive for the whole loop; c refers into it, so
  // looping over a temporary document's "cases" could leave c dangling.
  for (const auto file = test::readVectors("scrypt.json"); const auto& c : file["cases"]) {
    if (c.value("slow", false) && !slow) continue;
    const std::string password = c["P"], salt = c["S"];
    const std::optional<SecretBytes> key = scrypt(
        asBytes(password), asBytes(salt), c["N"].get<std::uint64_t>(), c["r"].get<std::uint32_t>(),
        c["p"].get<std::uint32_t>(), c["dkLen"].get<std::size_t>());
    ASSERT_TRUE(key) << c["N"];
    EXPECT_EQ(toHex(*key), c["dk"].get<std::string>()) << c["N"];
  }
}

TEST(Scrypt, RefusesBadParametersWithoutDeriving) {
  const auto pw = asBytes("pw"), salt = asBytes("salt");
  struct Case {
    std::uint64_t N;
    std::uint32_t r, p;
    std::size_t length;
  };
  // N must be a power of two above 1, so 0, 1 and 1000 fail. With r = p = 2^15 the product is
  // 2^30, just past RFC 7914's bound of r · p < 2^30.
  for (const Case& c :
       {Case{0, 8, 1, 32}, Case{1, 8, 1, 32}, Case{1000, 8, 1, 32}, Case{1024, 0, 1, 32},
        Case{1024, 8, 0, 32}, Case{1024, 8, 1, 0}, Case{1024, 1u << 15, 1u << 15, 32},
        // 128 · 8 · 2^21 = 2 GiB of working memory: above the limit
        Case{std::uint64_t{1} << 21, 8, 1, 32}, Case{std::uint64_t{1} << 40, 8, 1, 32}}) {
    EXPECT_FALSE(scrypt(pw, salt, c.N, c.r, c.p, c.length)) << c.N << " " << c.r << " " << c.p;
  }
}

}  // namespace
}  // namespace quarnel::crypto
