#pragma once
// The fixture of the integration tests: one devnet for the test suite, and for each test an
// engine on it with a store in memory and the real HTTP client over loopback, the devnet reset.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/engine.h"
#include "chains/endpoints.h"
#include "chains/http_access.h"
#include "core/translate.h"
#include "devnet_process.h"
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"

namespace quarnel::test {

class EngineOnDevnet : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path source = QUARNEL_SOURCE_DIR;
    if (auto why = DevnetProcess::unavailable(source)) {
      skipReason() = *why;
      return;
    }
    devnet() = std::make_unique<DevnetProcess>(source);
  }
  static void TearDownTestSuite() { devnet().reset(); }
  static std::unique_ptr<DevnetProcess>& devnet() {
    static std::unique_ptr<DevnetProcess> process;
    return process;
  }
  static std::string& skipReason() {
    static std::string reason;
    return reason;
  }

  /// Starts the engine in `lang` on the devnet and resets the devnet; without a devnet the test
  /// is skipped (failed where QUARNEL_REQUIRE_DEVNET is set). The caller's SetUp goes on only
  /// while `engine` is set.
  void startEngine(const std::string& lang) {
    if (!devnet()) {
      if (std::getenv("QUARNEL_REQUIRE_DEVNET")) FAIL() << "devnet needed: " << skipReason();
      GTEST_SKIP() << "devnet unavailable: " << skipReason();
    }
    setLanguage(lang);
    app::EngineOptions options;
    options.lang = lang;
    options.devnet = devnet()->url();
    options.memoryStore = true;
    options.makeHttp = [] {
      return std::make_unique<host::CurlHttp>(host::HttpScope::configured());
    };
    engine = std::make_unique<app::Engine>(std::move(options));
    control("reset", Json::object());
  }
  void TearDown() override {
    engine.reset();
    clearDevnetBase();
    setLanguage("uk");
  }

  Json control(const std::string& path, const Json& body) {
    return engine->loop().run(
        postJson(engine->http(), devnet()->url() + "/__control/" + path, body));
  }
  Json controlGet(const std::string& path) {
    return engine->loop().run(getJson(engine->http(), devnet()->url() + "/__control/" + path));
  }
  Json call(const std::string& command, Json args = Json::object()) {
    return engine->loop().run(engine->call(command, args));
  }

  std::unique_ptr<app::Engine> engine;
};

}  // namespace quarnel::test
