/*
 * Runs the engine on virtual time against a scripted Ethereum node and a fake signing device, and
 * checks balances, announcements, totals, the receive screen and QR images. A test sets the
 * amounts in the fixture, sends a command by name through the engine and reads the outcome from
 * the returned JSON, the recorded events and the notifications. The engine's HTTP requests end in
 * the fixture's answer(), which builds each reply from the amounts at that moment, so amounts must
 * be changed before the reload that should see them. Time advances as the loop runs, which makes
 * timers and late answers repeatable. The QR test stands apart and relies on two external
 * programs.
 */
#include "app/portfolio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "../chains/fake_http.h"
#include "../device/fake_link.h"
#include "app/engine.h"
#include "chains/network.h"
#include "core/amount.h"
#include "core/errors.h"
#include "core/translate.h"
#include "services/qr_svg.h"
#include "wallet/accounts.h"

namespace quarnel::app {
namespace {

using test::FakeHttp;
using test::FakeReply;

constexpr const char* kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
    "about";

// Starts without permission and drops what is shown before it is granted. A recorded notification
// therefore proves that the program asked first.
struct RecordingNotes final : Notifier {
  bool granted = false;
  std::vector<Json> shown;
  bool permissionGranted() override { return granted; }
  Task<bool> requestPermission() override {
    granted = true;
    co_return true;
  }
  void show(const std::string& title, const std::string& body) override {
    if (granted) shown.push_back(Json{{"title", title}, {"body", body}});
  }
};

// Lower-case digits without a prefix, built from the lowest digit up: 26 gives "a" (26 % 16 = 10),
// then "1" in front, so "1a". Zero needs its own case because the loop would leave the text empty.
std::string hexDigits(Amount value) {
  std::string digits;
  if (value == 0) digits = "0";
  while (value > 0) {
    digits.insert(digits.begin(), "0123456789abcdef"[static_cast<int>(value % 16)]);
    value /= 16;
  }
  return digits;
}

std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The engine on virtual time with an unlocked wallet whose Ethereum node answers from `eth`,
// `usdt` and `usdc` (smallest units); every other service refuses.
struct PortfolioFixture {
  PortfolioFixture() : clock(1'700'000'000'000), loop(clock) {
    EngineOptions options;
    options.memoryStore = true;
    options.lang = "en";
    // The engine wants to own its HTTP client, while the tests need to inspect the requests
    // afterwards. The forwarder is owned by the engine and passes everything on to the fixture's
    // `http`.
    options.makeHttp = [this] {
      struct Forward final : Http {
        FakeHttp& to;
        explicit Forward(FakeHttp& t) : to(t) {}
        Task<HttpResponse> send(HttpRequest request, std::stop_token stop) override {
          return to.send(std::move(request), stop);
        }
      };
      return std::make_unique<Forward>(http);
    };
    options.deviceLink = link;
    // Plays the device: it is ready on PING and answers ADDR with the address scripted for that
    // path, or "?" when there is none. Replies repeat the id of the request they belong to.
    link->device = [this](const std::string& line) {
      auto request = device::testing::splitRequest(line);
      if (request.command == "PING") link->answer(request.id + " OK Quarnel 1.0.0 ready");
      if (request.command.starts_with("ADDR ")) {
        // Skips the five characters of "ADDR ", leaving the key path, such as m/44'/60'/0'/0/0.
        auto it = deviceShows.find(request.command.substr(5));
        link->answer(request.id + " OK " + (it == deviceShows.end() ? "?" : it->second));
      }
    };
    engine = std::make_unique<Engine>(std::move(options), loop);
    engine->setNotifier(&notes);
    engine->setEventSink([this](const std::string& event, const Json& payload) {
      events.push_back(Json{{"event", event}, {"payload", payload}});
    });
    http.setHandler([this](const HttpRequest& request) { return answer(request); });
    Json account = Json{{"id", "00112233445566ff"},
                        {"name", "Main"},
                        {"kind", "hot"},
                        {"fingerprint", 1},
                        {"xpubs", xpubsToJson(accountXpubs(seedRoot(kPhrase)))},
                        {"createdAt", 1}};
    AppState& state = engine->wallet().state();
    state.accounts = Json::array({account});
    state.settings["mode"] = "mainnet";
    state.settings["notifications"] = true;
    // The outside-transfer monitor's own timer is tested with the monitor; its requests
    // would be counted here.
    state.settings["watchOut"] = false;
    state.unlocked = true;
    engine->shell().resetCaches();
  }
  ~PortfolioFixture() {
    // The event sink writes into `events`, which is declared after the engine and would be
    // destroyed before it. Ending the engine here keeps its callbacks from reaching members that
    // are gone.
    engine.reset();
    setLanguage("uk");
  }
  FakeReply answer(const HttpRequest& request) {
    // Compares with the mainnet Ethereum endpoint, so other chains, prices and the test networks
    // are refused just like Ethereum when `ethDown` is set.
    if (ethDown || !request.url.starts_with(chainConfig("mainnet", "eth").rpc))
      return FakeReply::fail(HttpFailure::failed, "Connection refused");
    Json body = Json::parse(request.body);
    Amount amount = eth;
    if (body["method"] == "eth_call") {
      const std::string to = lower(body["params"][0]["to"].get<std::string>());
      const auto& tokens = chainConfig("mainnet", "eth").tokens;
      // The first configured token is USDT; a call to another contract is answered with the USDC
      // amount. Addresses are compared in lower case because their checksum spelling may differ.
      amount = to == lower(tokens[0].address) ? usdt : usdc;
    }
    const std::string hex = hexDigits(amount);
    // Pads the number to 64 hex digits, one 32-byte word, as a contract call returns it: 12500000
    // is bebc20, so 58 zeros go in front. The id is echoed as it came, since a JSON-RPC reply is
    // matched by it.
    FakeReply reply =
        FakeReply::json(R"({"jsonrpc":"2.0","id":)" + body["id"].dump() + R"(,"result":"0x)" +
                        std::string(64 - hex.size(), '0') + hex + "\"}");
    reply.delayMs = delayMs;
    return reply;
  }
  Json call(const std::string& name, Json args = Json::object()) {
    // Runs the loop until the command has finished, and an error thrown by the command comes out
    // here. To act while a command is in progress, spawn it instead.
    return loop.run(engine->call(name, args));
  }
  // Null means the chain was not loaded, the text "loading" that a load is in progress; otherwise
  // it is an object with balances and possibly an error.
  Json entry(const std::string& chain) { return engine->shell().balances().entry(chain); }
  std::vector<Json> eventsNamed(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& e : events)
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }
  // Counts since the start of the fixture, so tests compare differences. One load of the chain
  // makes three requests: ETH, USDT and USDC.
  std::size_t ethRequests() const {
    std::size_t n = 0;
    for (const auto& s : http.sent)
      n += s.request.url.starts_with(chainConfig("mainnet", "eth").rpc) ? 1 : 0;
    return n;
  }
  // Lets `ms` of virtual time pass with the loop running its timers.
  void wait(Millis ms) { loop.run(loop.sleep(ms)); }

  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  RecordingNotes notes;
  std::shared_ptr<device::testing::FakeLink> link = std::make_shared<device::testing::FakeLink>();
  std::map<std::string, std::string> deviceShows;  // key path → the address the device shows
  std::unique_ptr<Engine> engine;
  std::vector<Json> events;
  Amount eth = Amount("1500000000000000000");  // 1.5 ETH
  Amount usdt = 0;
  Amount usdc = 0;
  bool ethDown = false;
  Millis delayMs = 0;
};

TEST(Portfolio, IncomingFundsAreAnnouncedOnceAndOnlyWhenTheAmountGrows) {
  PortfolioFixture t;
  // A placeholder that shows whether a load drops the cached history of the chain.
  t.engine->shell().views().history["eth"] = Json::array({1});
  // The first load after start-up only records what it sees.
  Json first = t.call("loadChainBalances", {{"chain", "eth"}});
  EXPECT_EQ(first["balances"][0]["amount"], "1500000000000000000");
  EXPECT_TRUE(t.notes.shown.empty());
  // One load sends two events: the "loading" step and then the result.
  ASSERT_EQ(t.eventsNamed("balances").size(), 2u);
  EXPECT_EQ(t.eventsNamed("balances")[0]["entry"], "loading");
  EXPECT_TRUE(t.engine->shell().views().history.contains("eth"));

  // 0.25 ETH and 12.5 USDT arrive.
  t.eth = Amount("1750000000000000000");
  // At 6 decimals this is 12.5 USDT, up from 0.
  t.usdt = 12'500'000;
  (void)t.call("refreshChain", {{"chain", "eth"}});
  t.wait(1);  // the first notification asks for the permission first
  ASSERT_EQ(t.notes.shown.size(), 2u);
  // The text names the growth, not the new balance: 1.75 - 1.5 = 0.25 ETH.
  EXPECT_EQ(t.notes.shown[0],
            (Json{{"title", "Funds received"}, {"body", "0.25 ETH · Ethereum · Main"}}));
  EXPECT_EQ(t.notes.shown[1]["body"], "12.5 USDT · Ethereum · Main");
  auto toasts = t.eventsNamed("toast");
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0]["text"], "Received 0.25 ETH");
  // A rise in the amounts discards the cached history, whereas the first load left it alone.
  EXPECT_FALSE(t.engine->shell().views().history.contains("eth"));

  // A decrease is recorded silently; so is an increase while notifications are off, which is
  // therefore never announced later.
  t.eth = Amount("1000000000000000000");
  (void)t.call("refreshChain", {{"chain", "eth"}});
  t.engine->wallet().state().settings["notifications"] = false;
  // 5 USDC arrive while notifications are off. The amount is still remembered, so the refresh
  // after switching them on again finds no growth.
  t.usdc = 5'000'000;
  (void)t.call("refreshChain", {{"chain", "eth"}});
  t.engine->wallet().state().settings["notifications"] = true;
  (void)t.call("refreshChain", {{"chain", "eth"}});
  EXPECT_EQ(t.notes.shown.size(), 2u);

  // The memory outlives resetCaches: the same wallet's amounts are no news after a lock.
  t.engine->shell().resetCaches();
  (void)t.call("refreshChain", {{"chain", "eth"}});
  EXPECT_EQ(t.notes.shown.size(), 2u);
}

TEST(Portfolio, QuietReloadsKeepGoodBalancesAndLateAnswersAreDropped) {
  PortfolioFixture t;
  (void)t.call("loadChainBalances", {{"chain", "eth"}});
  // Later compared with the count after a quiet reload, which must send no event at all.
  const std::size_t before = t.events.size();

  // A quiet reload that fails keeps the balances, without a "loading" step.
  t.ethDown = true;
  Json kept = t.call("loadChainBalances", {{"chain", "eth"}, {"quiet", true}});
  EXPECT_FALSE(kept.contains("error"));
  // ETH, USDT and USDC, zero amounts included.
  EXPECT_EQ(t.entry("eth")["balances"].size(), 3u);
  EXPECT_EQ(t.events.size(), before);
  // A forced one shows the failure.
  Json failed = t.call("refreshChain", {{"chain", "eth"}});
  // Unlike the quiet reload, a forced one replaces the good balances with an empty list and the
  // error text.
  EXPECT_EQ(failed["balances"], Json::array());
  EXPECT_NE(failed["error"].get<std::string>().find("Connection refused"), std::string::npos);

  // The wallet is switched while a load is on its way: its answer never lands.
  t.ethDown = false;
  t.delayMs = 1000;
  // The fixture is passed as a parameter and not captured, because the coroutine outlives the
  // temporary lambda that starts it.
  t.loop.spawn([](PortfolioFixture* f) -> Task<void> {
    (void)co_await f->engine->portfolio().loadChainBalances("eth", false);
  }(&t));
  t.wait(10);
  EXPECT_EQ(t.entry("eth"), "loading");
  // Stands for the wallet switch. It clears the "loading" entry and makes the answer still under
  // way belong to the past.
  t.engine->shell().resetCaches();
  // Outlasts the delayed replies: three requests of 1000 ms, even one after another, take 3000 ms.
  t.wait(5000);
  EXPECT_TRUE(t.entry("eth").is_null());
}

TEST(Portfolio, TheBackgroundReloadRunsEvery120sOnLoadedChainsOnly) {
  PortfolioFixture t;
  // The reload timer does not run until this call, and the loads below take no virtual time, so
  // the interval is counted from here.
  t.engine->startTimers();
  (void)t.call("loadChainBalances", {{"chain", "eth"}});
  (void)t.call("loadChainBalances", {{"chain", "tron"}});  // fails: loaded with an error
  const std::size_t afterLoad = t.ethRequests();
  t.eth = Amount("2000000000000000000");
  // Stops one second short of the interval; the next wait of two seconds carries the time across
  // it.
  t.wait(kBalanceReloadMs - 1000);
  EXPECT_EQ(t.ethRequests(), afterLoad);
  t.wait(2000);
  // One reload adds three Ethereum requests. What the reload does for tron is not counted, as its
  // address differs.
  EXPECT_EQ(t.ethRequests(), afterLoad + 3);
  EXPECT_EQ(t.entry("eth")["balances"][0]["amount"], "2000000000000000000");
  EXPECT_TRUE(t.entry("btc").is_null());  // never loaded: not reloaded

  // Not while a dialog is open, and not while locked.
  (void)t.call("setModalOpen", {{"open", true}});
  // A full interval contains one tick wherever it starts, so an unchanged count means that tick
  // was skipped.
  t.wait(kBalanceReloadMs);
  EXPECT_EQ(t.ethRequests(), afterLoad + 3);
  (void)t.call("setModalOpen", {{"open", false}});
  t.engine->wallet().state().unlocked = false;
  t.wait(kBalanceReloadMs);
  EXPECT_EQ(t.ethRequests(), afterLoad + 3);
  t.engine->wallet().state().unlocked = true;
  t.wait(kBalanceReloadMs);
  // Just one reload is added: ticks skipped during the dialog and the lock are not made up for.
  EXPECT_EQ(t.ethRequests(), afterLoad + 6);
}

TEST(Portfolio, RowsAndTotalsFollowPricesAndTheNetworkMode) {
  PortfolioFixture t;
  t.usdc = 2'000'000;  // 2 USDC
  (void)t.call("loadChainBalances", {{"chain", "eth"}});
  (void)t.call("loadChainBalances", {{"chain", "btc"}});  // fails
  Json view = t.call("portfolioView");
  // Without prices every value is 0, so non-zero amounts come first, otherwise in order.
  EXPECT_EQ(view["rows"][0]["b"]["symbol"], "ETH");
  EXPECT_EQ(view["rows"][1]["b"]["symbol"], "USDC");
  EXPECT_EQ(view["rows"][2]["b"]["symbol"], "USDT");
  EXPECT_TRUE(view["loading"].get<bool>());  // bsc and tron are absent
  EXPECT_TRUE(view["anyError"].get<bool>());
  EXPECT_FALSE(view["pricesPresent"].get<bool>());

  t.engine->shell().views().prices = Json{{"ETH", {{"usd", 3000.0}, {"change24h", 20.0}}},
                                          {"USDC", {{"usd", 1.0}, {"change24h", 0.0}}},
                                          {"USDT", {{"usd", 1.0}, {"change24h", 0.0}}}};
  view = t.call("portfolioView");
  // 1.5 ETH × 3000 + 2 USDC × 1 = 4502.
  EXPECT_DOUBLE_EQ(view["total"].get<double>(), 4502.0);
  // before = 4500 / 1.2 + 2 = 3752
  EXPECT_DOUBLE_EQ(view["change"].get<double>(), 750.0);
  // About 19.99 %, a little below ETH's own 20 %, because the USDC part did not move. The share is
  // taken of the value before the change, not of the present total.
  EXPECT_NEAR(view["percent"].get<double>(), 750.0 / 3752.0 * 100, 1e-9);
  EXPECT_EQ(view["rows"][0]["display"], (Json{{"name", "Ethereum"},
                                              {"colour", "#627eea"},
                                              {"glyph", "Ξ"},
                                              {"chainName", "Ethereum"},
                                              {"chainColour", "#627eea"},
                                              {"standard", "ERC20"}}));
  EXPECT_FALSE(view["snapshotDue"].get<bool>());  // not every chain loaded without error
  EXPECT_DOUBLE_EQ(
      t.call("usdValue", {{"symbol", "ETH"}, {"amount", "500000000000000000"}, {"decimals", 18}})
          .get<double>(),
      1500.0);
  // An unknown price gives null, which a caller can tell from a value of 0. A negative amount is
  // an error instead.
  EXPECT_TRUE(t.call("usdValue", {{"symbol", "DOGE"}, {"amount", "1"}, {"decimals", 0}}).is_null());
  EXPECT_THROW((void)t.call("usdValue", {{"symbol", "ETH"}, {"amount", "-1"}, {"decimals", 18}}),
               std::invalid_argument);

  // Test mode attaches no price.
  t.engine->wallet().state().settings["mode"] = "testnet";
  // Drops the balances loaded for the main network, so they are not shown under the test mode.
  t.engine->shell().resetCaches();
  EXPECT_TRUE(t.call("usdValue", {{"symbol", "ETH"}, {"amount", "1"}, {"decimals", 18}}).is_null());
  view = t.call("portfolioView");
  EXPECT_TRUE(view["testnet"].get<bool>());
  EXPECT_DOUBLE_EQ(view["total"].get<double>(), 0.0);
}

TEST(Portfolio, PricesAndDisplaysByTable) {
  // Covers the shapes a price entry can take: without a 24-hour change, which then counts as 0;
  // with text in place of a number; null; and, for TRX, absent.
  const Json prices{{"BNB", {{"usd", 600.5}}}, {"BTC", {{"usd", "1"}}}, {"ETH", nullptr}};
  struct Case {
    const char* symbol;
    Json expected;
  };
  for (const Case& c : std::vector<Case>{
           {"BNB", Json{{"usd", 600.5}, {"change24h", 0.0}}},
           {"tBNB", Json{{"usd", 600.5}, {"change24h", 0.0}}},  // the test coin looks up BNB
           {"BTC", nullptr},                                    // a text is no price
           {"ETH", nullptr},
           {"TRX", nullptr},
       })
    EXPECT_EQ(priceFor(prices, c.symbol), c.expected) << c.symbol;

  EXPECT_EQ(assetDisplay("USDT")["glyph"], "₮");
  // A symbol outside the table is shown under its own name with a neutral colour and its first
  // letter.
  EXPECT_EQ(assetDisplay("PEPE"), (Json{{"name", "PEPE"}, {"colour", "#5c6370"}, {"glyph", "P"}}));
  EXPECT_EQ(assetDisplay("")["glyph"], "?");
  // The euro sign takes three bytes in UTF-8, so the glyph must be cut by character; taking one
  // byte would give broken text.
  EXPECT_EQ(assetDisplay("€URO")["glyph"], "€");
  EXPECT_EQ(chainDisplay("bsc").name, "BNB Chain");
  // Unlike an unknown symbol, an unknown chain has no fallback and is an error.
  EXPECT_THROW((void)chainDisplay("doge"), std::invalid_argument);
}

TEST(Portfolio, ReceiveViewNeedsALoadedChain) {
  PortfolioFixture t;
  // Nothing has been loaded yet, so there is no address to show and the view refuses.
  EXPECT_THROW((void)t.call("receiveView", {{"chain", "eth"}}), std::invalid_argument);
  (void)t.call("loadChainBalances", {{"chain", "eth"}});
  Json view = t.call("receiveView", {{"chain", "eth"}});
  EXPECT_EQ(view["address"], "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  // For Ethereum the code holds the bare address, without a scheme in front.
  EXPECT_EQ(view["qrText"], view["address"]);
  EXPECT_EQ(view["explorerUrl"], chainConfig("mainnet", "eth").explorer + "/address/" +
                                     view["address"].get<std::string>());
  EXPECT_FALSE(view["deviceCheck"].get<bool>());  // a hot wallet
  EXPECT_EQ(view["qrSvg"], qrSvg(view["address"].get<std::string>()));
  // A device check on a hot wallet is refused before any device is asked.
  EXPECT_THROW((void)t.call("checkAddressOnDevice", {{"chain", "eth"}}), std::invalid_argument);
}

TEST(Portfolio, TheDeviceCheckComparesTheAddressAtTheChainsPath) {
  PortfolioFixture t;
  // Turns the account into a hardware-backed one, the kind for which the device check is offered.
  t.engine->wallet().state().accounts[0]["kind"] = "cold";
  (void)t.call("loadChainBalances", {{"chain", "eth"}});
  (void)t.call("loadChainBalances", {{"chain", "tron"}});  // fails, but keeps its address
  (void)t.call("loadChainBalances", {{"chain", "btc"}});   // fails: no next address known
  EXPECT_TRUE(t.call("receiveView", {{"chain", "eth"}})["deviceCheck"].get<bool>());
  // The failed load left btc without an address, so it is refused although the chain was loaded.
  EXPECT_THROW((void)t.call("receiveView", {{"chain", "btc"}}), std::invalid_argument);

  // The device shows the address in lower case: the same address.
  t.deviceShows["m/44'/60'/0'/0/0"] = "0x9858effd232b4033e47d90003d41ec34ecaeda94";
  t.deviceShows["m/44'/195'/0'/0/0"] = "TXYZ1111111111111111111111111111111";
  // bsc has no entry yet, so the check is refused even though the device would answer for its
  // path.
  EXPECT_THROW((void)t.call("checkAddressOnDevice", {{"chain", "bsc"}}), std::invalid_argument);
  Json match = t.call("checkAddressOnDevice", {{"chain", "eth"}});
  // bsc gets the same answer below without a script of its own, because it shares this path and
  // address with Ethereum.
  EXPECT_EQ(match["path"], "m/44'/60'/0'/0/0");
  EXPECT_EQ(match["message"], "The address matches the device");
  (void)t.call("loadChainBalances", {{"chain", "bsc"}});
  match = t.call("checkAddressOnDevice", {{"chain", "bsc"}});
  // The result carries the wallet's checksum spelling, not the lower-case text the device sent.
  EXPECT_EQ(match["address"], "0x9858EfFD232B4033E47d90003D41EC34EcaEda94");
  // The exact warning matters as much as the failure, so the exception is caught and its text
  // compared. FAIL() covers the case where the check passes.
  try {
    (void)t.call("checkAddressOnDevice", {{"chain", "tron"}});
    FAIL() << "a different address passed";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "WARNING: the device shows a different address! Do not send funds to it.");
  }
}

// Draws the SVG with rsvg-convert and reads it back with zbarimg (both from Debian).
std::string decodeQr(const std::string& svg, int n) {
  // The process id and the running number keep parallel runs and successive cases out of each
  // other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quarnel-qr-" + std::to_string(::getpid()) + "-" + std::to_string(n));
  std::filesystem::create_directories(dir);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the converter reads it.
  std::ofstream(dir / "code.svg") << svg;
  // The white background gives the reader contrast where the drawing might leave areas
  // transparent. With && the reader runs only if the conversion succeeded.
  const std::string command = "rsvg-convert -w 400 -b white -o '" + (dir / "code.png").string() +
                              "' '" + (dir / "code.svg").string() + "' && zbarimg -q --raw '" +
                              (dir / "code.png").string() + "' 2>/dev/null";
  std::string out;
  // If the pipe cannot be opened or a tool is absent, the result stays empty and the caller's
  // comparison fails.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  // Done after pclose, which waits for the command to end, so no program is still using the files.
  std::filesystem::remove_all(dir);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(QrSvg, AnIndependentReaderDecodesWhatWeDraw) {
  struct Case {
    std::string text;
    // A QR code of version v is 17 + 4v modules wide: 21 for version 1 and 29 for version 3, which
    // the three addresses need.
    int modules;  // the version's width and one quiet module on each side
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{
           {"bitcoin:bc1qcr8te4kr609gcawutmrza0j4xv80jy8z306fyu", 29 + 2},
           {"0x9858EfFD232B4033E47d90003D41EC34EcaEda94", 29 + 2},
           {"TUEZSdKsoDHQMeZwihtdoBiN46zxhGWYdH", 29 + 2},
           {"1", 21 + 2},
       }) {
    const std::string svg = qrSvg(c.text);
    // A module is 10 units wide in the drawing, so 29 + 2 modules give a side of 310 and 21 + 2
    // give 230.
    const std::string side = std::to_string(c.modules * 10);
    EXPECT_NE(svg.find("viewBox=\"0 0 " + side + " " + side + "\""), std::string::npos) << c.text;
    EXPECT_EQ(decodeQr(svg, n++), c.text);
  }
  EXPECT_THROW((void)qrSvg(""), std::invalid_argument);
  // The largest QR code holds 2953 bytes, so 4000 cannot fit and must be refused rather than cut
  // short.
  EXPECT_THROW((void)qrSvg(std::string(4000, 'x')), std::invalid_argument);
}

}  // namespace
}  // namespace quarnel::app
