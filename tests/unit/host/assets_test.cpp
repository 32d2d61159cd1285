/*
 * Checks the assets built into the program from URI to bytes: a request URI is turned into a path,
 * the path is looked up in the embedded table, and the entry found is decompressed. The tests
 * share no state of their own and read the same table through embeddedAssets. Beyond the lookup
 * they inspect what is stored: page titles, manifest fields and icon dimensions. The last test
 * feeds decompress entries whose data or recorded size is wrong and expects an exception.
 */
#include "host/shell/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/json.h"

namespace quarnel::host {
namespace {

TEST(Assets, RequestUrisMapToAssetPaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"quarnel://app/", "/index.html"},
      {"quarnel://app/index.html", "/index.html"},
      {"quarnel://app/check.html?c=abc#x", "/check.html"},
      {"quarnel://app/assets/main-1a2b.js", "/assets/main-1a2b.js"},
      {"quarnel://app/#top", "/index.html"},
      {"quarnel://app", std::nullopt},
      {"quarnel://other/index.html", std::nullopt},
      {"quarnel://appx/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
      {"about:blank", std::nullopt},
      {"", std::nullopt},
  };
  // Query and fragment are cut off before the lookup, so check.html?c=abc#x gives /check.html, and
  // an empty path gives /index.html. The host must match whole: appx is refused although it starts
  // with app.
  for (const auto& c : cases) {
    EXPECT_EQ(assetPathOf(c.uri), c.path) << c.uri;
    EXPECT_EQ(isAppUri(c.uri), c.path.has_value()) << c.uri;
  }
}

TEST(Assets, EmbeddedTableIsSortedAndEveryEntryDecodes) {
  auto table = embeddedAssets();
  ASSERT_FALSE(table.empty());
  // The order is by byte value, as strcmp gives it. Equal neighbours would pass this check, but
  // the address comparison below fails for a duplicate path, since one lookup cannot return both
  // entries.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(), [](const auto& a, const auto& b) {
    return std::strcmp(a.path, b.path) < 0;
  }));
  for (const auto& asset : table) {
    EXPECT_EQ(decompress(asset).size(), asset.rawSize) << asset.path;
    EXPECT_EQ(findAsset(table, asset.path), &asset) << asset.path;
  }
  EXPECT_EQ(findAsset(table, "/nothing.html"), nullptr);
  EXPECT_EQ(findAsset(table, ""), nullptr);
}

TEST(Assets, PagesManifestAndIconsArePresent) {
  auto table = embeddedAssets();
  for (const char* path : {"/index.html", "/check.html"}) {
    const EmbeddedAsset* page = findAsset(table, path);
    ASSERT_NE(page, nullptr) << path;
    EXPECT_STREQ(page->mime, "text/html; charset=utf-8");
    EXPECT_NE(decompress(*page).find("<title>Quarnel</title>"), std::string::npos) << path;
  }

  const EmbeddedAsset* manifestAsset = findAsset(table, "/manifest.webmanifest");
  ASSERT_NE(manifestAsset, nullptr);
  EXPECT_STREQ(manifestAsset->mime, "application/manifest+json");
  auto manifest = parseJson(decompress(*manifestAsset));
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["name"], "Quarnel");
  EXPECT_EQ((*manifest)["short_name"], "Quarnel");
  EXPECT_EQ((*manifest)["start_url"], "./");
  EXPECT_EQ((*manifest)["scope"], "./");
  EXPECT_EQ((*manifest)["display"], "standalone");
  EXPECT_EQ((*manifest)["background_color"], "#0a0b10");
  EXPECT_EQ((*manifest)["theme_color"], "#0a0b10");

  // Each icon the manifest names is a PNG of the size it claims.
  ASSERT_EQ((*manifest)["icons"].size(), 2u);
  for (const auto& icon : (*manifest)["icons"]) {
    std::string src = icon["src"];
    const EmbeddedAsset* png = findAsset(table, "/" + src);
    ASSERT_NE(png, nullptr) << src;
    EXPECT_STREQ(png->mime, "image/png");
    std::string bytes = decompress(*png);
    // The size fields read below end at byte 23, so a shorter file has to stop the test here.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Reads four bytes, highest first. The cast to uint8_t matters where char is signed: a byte of
    // 0x80 or more would otherwise be sign-extended and spoil the higher bits. Bytes 0, 0, 2, 0
    // give 512.
    auto be32 = [&](size_t at) {
      return (unsigned(uint8_t(bytes[at])) << 24) | (unsigned(uint8_t(bytes[at + 1])) << 16) |
             (unsigned(uint8_t(bytes[at + 2])) << 8) | unsigned(uint8_t(bytes[at + 3]));
    };
    // A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, 4 bytes
    // each, so the width is at 16 and the height at 20.
    std::string size = std::to_string(be32(16)) + "x" + std::to_string(be32(20));
    EXPECT_EQ(size, icon["sizes"]) << src;
  }
  EXPECT_EQ((*manifest)["icons"][0]["purpose"], "any");
}

TEST(Assets, DamagedDataIsRefused) {
  static const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EmbeddedAsset damaged{"/x.js", "text/javascript", garbage, sizeof garbage, 100};
  EXPECT_THROW((void)decompress(damaged), std::runtime_error);

  // A good stream of another length than recorded is refused too.
  const EmbeddedAsset* index = findAsset(embeddedAssets(), "/index.html");
  ASSERT_NE(index, nullptr);
  // A copy, so the shared table keeps its true size for other tests.
  EmbeddedAsset wrongSize = *index;
  wrongSize.rawSize -= 1;
  EXPECT_THROW((void)decompress(wrongSize), std::runtime_error);
}

}  // namespace
}  // namespace quarnel::host
