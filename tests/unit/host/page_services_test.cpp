#include "host/shell/page_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace quarnel::host {
namespace {

BridgeOutcome callOn(EventLoop& loop, const ServiceHandler& handler, const std::string& command,
                     Json args) {
  Promise<BridgeOutcome> answered;
  auto future = answered.future();
  handler(command, std::move(args),
          [answered](BridgeOutcome o) { answered.resolve(std::move(o)); });
  return loop.run([](Future<BridgeOutcome> f) -> Task<BridgeOutcome> {
    co_return co_await std::move(f);
  }(std::move(future)));
}

TEST(EngineService, RunsCommandsOnTheEngineLoop) {
  // A folder of its own: the engine locks its data folder, and other runs of these tests may
  // be going on at the same time.
  std::string folder = (std::filesystem::temp_directory_path() / "quarnel-host-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  struct RemoveAfter {
    std::string path;
    ~RemoveAfter() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeAfter{folder};
  EventLoop loop;
  app::EngineOptions options;
  options.dataDir = folder;
  app::Engine engine(options, loop);
  auto service = engineService(engine);

  auto ok = callOn(loop, service, "formatUnits", {{"value", "1234500"}, {"decimals", 6}});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.value, "1.2345");

  // The engine's own errors reach the page as their message.
  auto bad = callOn(loop, service, "formatUnits", {{"value", "1"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("decimals"), std::string::npos) << bad.error;
}

TEST(OpenerService, OpensOnlyTheFourSchemes) {
  RecordingOpener opener;
  auto service = openerService(opener);
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://tronscan.org/#/transaction/abc", true},
      {"http://example.org", true},
      {"mailto:help@example.org", true},
      {"tel:+380441234567", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"quarnel://app/index.html", false},
      {"https://exa mple.org", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::optional<BridgeOutcome> outcome;
    service("open", Json{{"url", c.url}}, [&](BridgeOutcome o) { outcome = std::move(o); });
    ASSERT_TRUE(outcome) << c.url;
    EXPECT_EQ(outcome->ok, c.opened) << c.url;
  }
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{
                                 "https://tronscan.org/#/transaction/abc", "http://example.org",
                                 "mailto:help@example.org", "tel:+380441234567"}));
  EXPECT_THROW(service("open", Json{{"url", 5}}, [](BridgeOutcome) {}), std::invalid_argument);
}

TEST(ClipboardService, WritesTextOnly) {
  struct Board : Clipboard {
    std::vector<std::string> written;
    void writeText(const std::string& text) override { written.push_back(text); }
  } board;
  auto service = clipboardService(board);
  std::optional<BridgeOutcome> outcome;
  service("writeText", Json{{"text", "TXyz"}}, [&](BridgeOutcome o) { outcome = std::move(o); });
  ASSERT_TRUE(outcome && outcome->ok);
  EXPECT_EQ(board.written, std::vector<std::string>{"TXyz"});
  service("readText", Json::object(), [&](BridgeOutcome o) { outcome = std::move(o); });
  EXPECT_FALSE(outcome->ok);
  EXPECT_THROW(service("writeText", Json::object(), [](BridgeOutcome) {}), std::invalid_argument);
}

TEST(NotifyService, AsksThenShows) {
  EventLoop loop;
  RecordingNotifier notifier;
  auto service = notifyService(notifier, loop);
  EXPECT_EQ(callOn(loop, service, "permissionGranted", {}).value, false);
  // Before the permission nothing shows.
  EXPECT_TRUE(callOn(loop, service, "show", {{"title", "early"}}).ok);
  EXPECT_EQ(callOn(loop, service, "requestPermission", {}).value, true);
  EXPECT_EQ(callOn(loop, service, "permissionGranted", {}).value, true);
  EXPECT_TRUE(callOn(loop, service, "show", {{"title", "Price alert"}, {"body", "BTC"}}).ok);
  EXPECT_FALSE(callOn(loop, service, "show", {{"body", "no title"}}).ok);
  EXPECT_FALSE(callOn(loop, service, "channels", {}).ok);
  EXPECT_EQ(notifier.shown(), Json::parse(R"([{"title":"Price alert","body":"BTC"}])"));
}

}  // namespace
}  // namespace quarnel::host
