/*
 * Drives ServiceBackend and the energy rental through a fake HTTP client and an event loop on a
 * virtual clock, so waiting takes no real time and elapsed time can be compared exactly. Backend
 * ties these together, and Rental adds a scripted payment, energy balance and order status. A test
 * sets a handler that answers requests, runs a task to its end, then looks at the result, the
 * error text and the requests sent. Tests that switch to English switch back to Ukrainian
 * afterwards, because the quote test expects Ukrainian error texts.
 */
#include "services/backend.h"

#include <gtest/gtest.h>

#include "../chains/fake_http.h"
#include "chains/http_access.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/translate.h"
#include "services/energy_rental.h"

namespace quarnel::services {
namespace {

using test::FakeHttp;
using test::FakeReply;

constexpr const char* kBase = "https://backend.test/api";
constexpr const char* kPayTo = "TMrPkkmBg4TmTRaSzzdMfYGn3H1oMddgXa";
constexpr const char* kOther = "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7";
constexpr const char* kSender = "TJRabPrwbZy45sbavfcjinPJC18kjpRTv8";

// Members are built in the order they are declared, whatever the initializer list says: the clock
// before the loop that uses it, then http and loop before the ServiceBackend that is given both.
// Keep that order when adding members. The clock starts at 1700000000 seconds, so an expiry of
// 1700000300 in the answers is 300 seconds ahead.
struct Backend {
  Backend() : clock(1'700'000'000'000), loop(clock), backend(http, loop, kBase) {}
  template <class T>
  T run(Task<T> task) {
    return loop.run(std::move(task));
  }
  // Compares the whole URL, so a request with a query string would not be counted under its bare
  // path.
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& sent : http.sent)
      if (sent.request.url == std::string(kBase) + path) ++n;
    return n;
  }
  VirtualClock clock;
  EventLoop loop;
  FakeHttp http;
  ServiceBackend backend;
};

// Cuts by length without comparing the start, so it relies on the URL beginning with kBase.
std::string path(const HttpRequest& request) {
  return request.url.substr(std::string(kBase).size());
}

// The payTo here equals none of the addresses in the tests, so a quote that is accepted cannot
// have been checked against this field.
FakeReply infoReply() {
  return FakeReply::json(R"({"energy":true,"onramp":true,"checksTron":true,"payTo":"x"})");
}

TEST(ServiceBackend, InfoIsAskedOncePerRunAndAgainAfterAFailure) {
  Backend b;
  bool fail = true;
  b.http.setHandler([&](const HttpRequest&) {
    FakeReply reply = fail ? FakeReply::json("oops", 500) : infoReply();
    // The delay keeps the first request open while the other two callers arrive, which is what
    // lets them share it. With a failure that came back at once, they might have to ask again.
    reply.delayMs = 50;
    return reply;
  });
  // Three callers at once while the request fails: one request, three "all off" answers.
  auto [a, c, d] =
      b.run(whenAll(b.backend.serviceInfo(), b.backend.serviceInfo(), b.backend.serviceInfo()));
  EXPECT_EQ(b.count("/info"), 1);
  for (const ServiceInfo& info : {a, c, d}) {
    EXPECT_FALSE(info.energy || info.onramp || info.checksTron);
    EXPECT_EQ(info.payTo, "");
  }
  fail = false;
  EXPECT_TRUE(b.run(b.backend.serviceInfo()).energy);
  EXPECT_TRUE(b.run(b.backend.serviceInfo()).checksTron);
  EXPECT_EQ(b.count("/info"), 2);  // asked again after the failure, then kept
}

TEST(ServiceBackend, InfoFlagsOtherThanTrueCountAsOff) {
  Backend b;
  b.http.setHandler([](const HttpRequest&) {
    return FakeReply::json(R"({"energy":"yes","onramp":1,"checksTron":true,"payTo":7})");
  });
  // checksTron is a proper true in this answer and still comes out off.
  const ServiceInfo info = b.run(b.backend.serviceInfo());
  // A payTo of the wrong kind makes the answer unusable: everything off.
  EXPECT_FALSE(info.energy || info.onramp || info.checksTron);
}

TEST(ServiceBackend, EnergyQuotesArePaidOnlyToTheConfiguredAddress) {
  struct Case {
    const char* name;
    std::string answer;
    std::string feeAddress;
    std::string expect;  // "quote", "none", or the error text's start
  };
  // One amount is a string and the other a number; both must come out as decimal strings. The
  // inner quote is an object and has to be handed back unchanged.
  const std::string good =
      std::string(R"({"available":true,"payTo":")") + kPayTo +
      R"(","priceSun":"1200000","burnSun":2000000,"expires":1700000300,"quote":{"q":1}})";
  // The address in the answer must equal the configured one after trimming. With no address
  // configured nothing can match, so even a good quote is refused. An answer that says it is
  // unavailable gives an empty result and no error, while a negative or unreadable price, or a
  // missing inner quote, is an error.
  const std::vector<Case> cases = {
      {"ours", good, kPayTo, "quote"},
      {"ours, configured with spaces", good, std::string("  ") + kPayTo + "\n", "quote"},
      {"another address",
       std::string(R"({"available":true,"payTo":")") + kOther +
           R"(","priceSun":"1","burnSun":"2","expires":1,"quote":"q"})",
       kPayTo, "energy payTo mismatch"},
      {"not an address",
       R"({"available":true,"payTo":"Tnope","priceSun":"1","burnSun":"2","expires":1,"quote":"q"})",
       kPayTo, "energy payTo mismatch"},
      {"no fee address configured", good, "", "energy payTo mismatch"},
      {"not available", R"({"available":false})", kPayTo, "none"},
      {"negative price",
       std::string(R"({"available":true,"payTo":")") + kPayTo +
           R"(","priceSun":"-5","burnSun":"2","expires":1,"quote":"q"})",
       kPayTo, "Неправильна відповідь"},
      {"price as words",
       std::string(R"({"available":true,"payTo":")") + kPayTo +
           R"(","priceSun":"cheap","burnSun":"2","expires":1,"quote":"q"})",
       kPayTo, "Неправильна відповідь"},
      {"no quote to hand back",
       std::string(R"({"available":true,"payTo":")") + kPayTo +
           R"(","priceSun":"1","burnSun":"2","expires":1})",
       kPayTo, "Неправильна відповідь"},
      {"not JSON", "{available", kPayTo, "Неправильна відповідь"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backend b;
    b.http.setHandler([&](const HttpRequest& request) {
      return path(request) == "/info" ? infoReply() : FakeReply::json(c.answer);
    });
    try {
      auto quote = b.run(b.backend.energyQuote(kSender, 31895, c.feeAddress));
      // Both outcomes are checked against the same field: a returned quote fails a row that
      // expects an error, and an error fails a row that expects "quote" or "none", since its text
      // must begin with the expected words.
      EXPECT_EQ(quote ? "quote" : "none", c.expect);
      if (quote) {
        EXPECT_EQ(quote->priceSun, "1200000");
        EXPECT_EQ(quote->burnSun, "2000000");
        EXPECT_EQ(quote->quote, Json({{"q", 1}}));
      }
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.expect, 0), 0u) << e.what();
    }
    // Stands after the try block so that the request body is checked for refused answers as well.
    const Json body = *parseJson(b.http.sent.back().request.body);
    EXPECT_EQ(body, Json({{"address", kSender}, {"energy", 31895}}));
  }
}

TEST(ServiceBackend, NoEnergyOfferMeansNoQuoteRequest) {
  Backend b;
  // energyQuote consults the service info first, and with energy off it returns empty without
  // asking for a quote.
  b.http.setHandler([](const HttpRequest&) { return FakeReply::json(R"({"energy":false})"); });
  EXPECT_FALSE(b.run(b.backend.energyQuote(kSender, 1000, kPayTo)));
  EXPECT_EQ(b.count("/energy/quote"), 0);
}

TEST(ServiceBackend, ExchangeDataIsSharedTenMinutesAndAFailureIsNotKept) {
  Backend b;
  int answer = 0;  // 0 good, 1 failure, 2 hostile
  b.http.setHandler([&](const HttpRequest&) {
    if (answer == 1) return FakeReply::json("{}", 503);
    if (answer == 2)
      return FakeReply::json(
          R"({"exchanges":{"x":{"name":"X","coins":{"USDT":{"tron":{"deposit":true,"min":"lots"}}}}}})");
    return FakeReply::json(
        R"({"exchanges":{"binance":{"name":"Binance","coins":{"USDT":{"tron":{"deposit":true,"min":1}}}}},"stale":true})");
  });
  auto first = b.run(b.backend.exchangeData());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["exchanges"]["binance"]["coins"]["USDT"]["tron"]["min"], 1);
  EXPECT_EQ((*first)["stale"], true);
  // One millisecond before the lifetime ends the kept answer still serves, although the backend
  // would now fail. The further millisecond below reaches the lifetime exactly, and that already
  // counts as expired. An old answer is not used in place of a failed one.
  b.clock.advance(kExchangeDataTtlMs - 1);
  answer = 1;
  EXPECT_TRUE(b.run(b.backend.exchangeData()));  // still the first answer
  EXPECT_EQ(b.count("/exchanges"), 1);
  b.clock.advance(1);
  EXPECT_FALSE(b.run(b.backend.exchangeData()));  // asked again, failed
  EXPECT_FALSE(b.run(b.backend.exchangeData()));  // the failure was not kept: asked again
  EXPECT_EQ(b.count("/exchanges"), 3);
  // One minimum of the wrong kind makes the whole answer unusable, so the result is empty rather
  // than partly filled.
  answer = 2;
  EXPECT_FALSE(b.run(b.backend.exchangeData()));  // a minimum that is no number
}

TEST(ServiceBackend, OnlyThePartnersOwnPagesAreGivenOut) {
  const struct {
    const char* url;
    bool given;
  } cases[] = {
      {"https://buy.onramper.com/?wallets=eth:0xab,tron:TX&crypto=usdt_trc20", true},
      {"https://buy.onramper.com/", true},
      {"https://buy.onramper.com.evil.test/?x=1", false},
      {"http://buy.onramper.com/?x=1", false},
      {"https://evil.test/https://buy.onramper.com/", false},
      {"https://buy.onramper.com/?x=1 --new-window", false},
      {"https://buy.onramper.com/?x=1\nfile:///etc/passwd", false},
      {"https://buy.onramper.com/?x=\x07", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Backend b;
    // Writing the body through dump escapes the line break and the control character, so they
    // arrive as valid JSON and the URL check sees the real characters.
    const std::string body = Json{{"url", c.url}}.dump();
    b.http.setHandler([&body](const HttpRequest&) { return FakeReply::json(body); });
    try {
      // The last argument is the start that the URL must have. Its closing slash matters: without
      // it, a longer host name that begins with the partner's would match too. Beyond the start, a
      // space or control character anywhere refuses the URL.
      const std::string url =
          b.run(b.backend.onrampUrl(Json::object(), "", "https://buy.onramper.com/"));
      EXPECT_TRUE(c.given);
      EXPECT_EQ(url, c.url);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.given);
      EXPECT_STREQ(e.what(), "bad onramp url");
    }
  }
}

TEST(ServiceBackend, RefusesAnswersItMustNotActOn) {
  Backend b;
  b.http.setHandler([](const HttpRequest& request) {
    const std::string p = path(request);
    if (p == "/onramp") return FakeReply::json(R"({"url":"https://evil.test/buy?x=1"})");
    if (p == "/checks/quote")
      return FakeReply::json(std::string(R"({"payTo":")") + kOther +
                             R"(","priceSun":"1","burnSun":"2","feeSun":"1","quote":"q"})");
    return FakeReply::json("{}", 404);
  });
  // The inner catch checks the text and throws again, because EXPECT_THROW can see only the type.
  EXPECT_THROW(
      {
        try {
          (void)b.run(b.backend.onrampUrl(Json::object(), "", "https://buy.onramper.com/"));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "bad onramp url");
          throw;
        }
      },
      std::runtime_error);
  try {
    (void)b.run(b.backend.checkQuote(kSender, kPayTo));
    ADD_FAILURE() << "a check quote for another address was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "check payTo mismatch");
  }
  // 404 of an arrangement: delete counts as done, a claim is "no such arrangement".
  EXPECT_NO_THROW(b.run(b.backend.legacyDelete("id", "token")));
  EXPECT_FALSE(b.run(b.backend.legacyClaim("id")));
  // Here a 404 has no special meaning, so it stays an error.
  EXPECT_THROW(b.run(b.backend.watchSet("code", {})), HttpError);
}

// ---- renting energy ----

TronPlan usdtPlan(std::int64_t need, std::int64_t have, bool feeShort) {
  TronPlan plan;
  plan.from = kSender;
  plan.to = kOther;
  plan.symbol = "USDT";
  // An empty config is enough to mark the plan as a token transfer; the TRX case below resets it
  // together with energyNeed.
  plan.token = TokenConfig{};
  plan.energyNeed = need;
  plan.energyHave = have;
  plan.feeShort = feeShort;
  plan.estFee = 13'456'789;  // sun
  return plan;
}

TEST(EnergyRental, TheOfferFollowsThePlanTheModeAndTheQuote) {
  setLanguage("en");
  struct Case {
    const char* name;
    TronPlan plan;
    std::string mode;
    std::string feeAddress;
    bool quoteOffered;
    std::string expect;  // "none", "hidden error", "warning", "rent", "rent, burn disabled"
  };
  TronPlan trx = usdtPlan(0, 0, false);
  trx.token.reset();
  trx.energyNeed.reset();
  // A rental is offered when a mainnet token transfer lacks energy, a fee address is set and a
  // quote is available. Without a quote, the widget appears only if TRX is short, as a warning.
  // With enough energy but too little TRX there is nothing to rent, so the widget stays hidden and
  // just carries the error. When a quote exists, short TRX disables burning but not renting.
  const std::vector<Case> cases = {
      {"enough energy already", usdtPlan(64000, 64000, false), "mainnet", kPayTo, true, "none"},
      {"enough energy but short of TRX", usdtPlan(64000, 70000, true), "mainnet", kPayTo, true,
       "hidden error"},
      {"a TRX transfer", trx, "mainnet", kPayTo, true, "none"},
      {"test network", usdtPlan(64000, 0, false), "testnet", kPayTo, true, "none"},
      {"no fee address", usdtPlan(64000, 0, false), "mainnet", "", true, "none"},
      {"no quote, TRX enough", usdtPlan(64000, 0, false), "mainnet", kPayTo, false, "none"},
      {"no quote, TRX short", usdtPlan(64000, 0, true), "mainnet", kPayTo, false, "warning"},
      {"quote", usdtPlan(64000, 1000, false), "mainnet", kPayTo, true, "rent"},
      {"quote, TRX short", usdtPlan(64000, 1000, true), "mainnet", kPayTo, true,
       "rent, burn disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Backend b;
    b.http.setHandler([&](const HttpRequest& request) {
      if (path(request) == "/info") return infoReply();
      if (!c.quoteOffered) return FakeReply::json(R"({"available":false})");
      return FakeReply::json(
          std::string(R"({"available":true,"payTo":")") + kPayTo +
          R"(","priceSun":"8123456","burnSun":"13456789","expires":1700000300,"quote":"q1"})");
    });
    auto widget = b.run(energyRentalWidget(b.backend, c.plan, c.mode, c.feeAddress, 0.25));
    std::string got = "none";
    if (widget && !widget->visible) got = "hidden error";
    if (widget && widget->visible && !widget->quote) got = "warning";
    if (widget && widget->quote) got = widget->burnDisabled ? "rent, burn disabled" : "rent";
    EXPECT_EQ(got, c.expect);
    if (widget && widget->error) {
      EXPECT_EQ(*widget->error, "Not enough TRX for the fee (≈13.456789 TRX)");
    }
    if (got == "rent") {
      // 64000 needed less 1000 already there.
      EXPECT_EQ(widget->missing, 63000);
      EXPECT_EQ(widget->choice, "rent");
      // 8.123456 and 5.333333 TRX cut to two decimals; the saving at $0.25.
      EXPECT_EQ(widget->rentLabel, "Rent energy for 8.12 TRX — save 5.33 TRX (≈ $1.33)");
      // 13.456789 is cut and not rounded, which would give 13.46. The error text above keeps all
      // six decimals.
      EXPECT_EQ(widget->burnLabel, "Burn ≈13.45 TRX in the network");
    }
    if (got == "rent, burn disabled") {
      EXPECT_EQ(widget->burnLabel, "Burn ≈13.45 TRX in the network (not enough TRX)");
    }
  }
  setLanguage("uk");
}

// The fields script one rental and are read when a request or poll happens, so a test can set them
// before or after calling answer. With deliverAfterPolls at -1 the energy does not arrive.
struct Rental : Backend {
  std::vector<std::string> progress;
  int payments = 0;
  std::int64_t freeEnergy = 0;
  std::string orderStatus = "processing";
  int deliverAfterPolls = -1;  // the energy is there from this poll on
  int polls = 0;

  // The lambdas hold a pointer to this Rental, so it must outlive the run. pay and freeEnergy are
  // coroutines whose captures live in the lambda object and not in the coroutine, so the
  // RentalSteps must also stay alive until their tasks end.
  RentalSteps steps() {
    RentalSteps s;
    s.pay = [this](std::string payTo, Amount price) -> Task<std::string> {
      EXPECT_EQ(payTo, kPayTo);
      EXPECT_EQ(price, Amount(8123456));
      ++payments;
      // Numbered, so that "paid1" in a result or message names the first payment and a second one
      // would show as "paid2".
      co_return std::string("paid") + std::to_string(payments);
    };
    s.freeEnergy = [this]() -> Task<std::optional<std::int64_t>> {
      ++polls;
      if (deliverAfterPolls >= 0 && polls >= deliverAfterPolls) co_return 64000;
      co_return freeEnergy;
    };
    s.progress = [this](const std::string& text) { progress.push_back(text); };
    return s;
  }
  // Takes the expiry of a newly requested quote in seconds since the epoch; a negative value means
  // no new quote is on offer. The inner quote "fresh" tells it apart from the "old" one a test
  // starts with.
  void answer(std::int64_t expiresOfNewQuote) {
    http.setHandler([this, expiresOfNewQuote](const HttpRequest& request) {
      const std::string p = path(request);
      if (p == "/info") return infoReply();
      if (p == "/energy/order") return FakeReply::json(R"({"status":")" + orderStatus + R"("})");
      if (expiresOfNewQuote < 0) return FakeReply::json(R"({"available":false})");
      return FakeReply::json(std::string(R"({"available":true,"payTo":")") + kPayTo +
                             R"(","priceSun":"8123456","burnSun":"13456789","expires":)" +
                             std::to_string(expiresOfNewQuote) + R"(,"quote":"fresh"})");
    });
  }
  EnergyQuote quote(std::int64_t expiresInS) const {
    EnergyQuote q;
    q.payTo = kPayTo;
    q.priceSun = "8123456";
    q.burnSun = "13456789";
    // The clock counts milliseconds while the expiry is in seconds, hence the division.
    q.expires = clock.now() / 1000 + expiresInS;
    q.quote = "old";
    return q;
  }
};

TEST(EnergyRental, PaysWaitsAndGivesThePaymentOnceTheEnergyIsThere) {
  setLanguage("en");
  Rental r;
  r.answer(-1);
  r.deliverAfterPolls = 3;
  const Millis start = r.clock.now();
  const std::string txid = r.run(
      rentEnergy(r.backend, r.loop, r.quote(300), usdtPlan(64000, 0, false), kPayTo, r.steps()));
  EXPECT_EQ(txid, "paid1");
  // The wait comes before each poll, so delivery at the third poll takes three intervals, with one
  // order request in each.
  EXPECT_EQ(r.clock.now() - start, 3 * kEnergyPollMs);
  EXPECT_EQ(r.count("/energy/quote"), 0);  // the quote was fresh enough
  EXPECT_EQ(r.count("/energy/order"), 3);
  const Json order = *parseJson(r.http.sent.back().request.body);
  EXPECT_EQ(order, Json({{"quote", "old"}, {"txid", "paid1"}}));
  EXPECT_EQ(r.progress,
            (std::vector<std::string>{"Paying for energy…", "Waiting for energy…", "Sending…"}));
  setLanguage("uk");
}

TEST(EnergyRental, AQuoteAboutToExpireIsRenewedAndWithoutOneNothingIsPaid) {
  setLanguage("en");
  {
    Rental r;
    // 20 seconds left is too little to pay on, so a new quote is fetched first, and the order must
    // then carry "fresh" instead of "old".
    r.answer(r.clock.now() / 1000 + 300);
    r.deliverAfterPolls = 1;
    (void)r.run(
        rentEnergy(r.backend, r.loop, r.quote(20), usdtPlan(64000, 0, false), kPayTo, r.steps()));
    EXPECT_EQ(r.count("/energy/quote"), 1);
    EXPECT_EQ(parseJson(r.http.sent.back().request.body)->at("quote"), "fresh");
  }
  {
    Rental r;
    r.answer(-1);  // no quote on offer any more
    try {
      (void)r.run(
          rentEnergy(r.backend, r.loop, r.quote(20), usdtPlan(64000, 0, false), kPayTo, r.steps()));
      ADD_FAILURE() << "rented with an expired quote";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "Energy rental is unavailable right now. Choose burning TRX.");
    }
    // The renewal comes before the payment, so when it fails no money has left.
    EXPECT_EQ(r.payments, 0);
  }
  setLanguage("uk");
}

TEST(EnergyRental, AFailedOrAbsentDeliveryNamesThePayment) {
  setLanguage("en");
  {
    Rental r;
    r.orderStatus = "failed";
    r.answer(-1);
    // The payment has been made by the time the order fails, so the error must name it. A "failed"
    // status ends the wait at the first poll, instead of running on to kEnergyWaitMs.
    const Millis start = r.clock.now();
    try {
      (void)r.run(rentEnergy(r.backend, r.loop, r.quote(300), usdtPlan(64000, 0, false), kPayTo,
                             r.steps()));
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(),
                   "The provider did not deliver the energy. Your payment (paid1) will be "
                   "refunded: contact support with this ID.");
    }
    EXPECT_EQ(r.clock.now() - start, kEnergyPollMs);  // stopped at the first poll
  }
  {
    Rental r;
    // The status stays "processing" and no energy comes, so the polling runs for the full
    // kEnergyWaitMs. Giving up must not lead to a second payment, which the count below confirms.
    r.answer(-1);
    const Millis start = r.clock.now();
    try {
      (void)r.run(rentEnergy(r.backend, r.loop, r.quote(300), usdtPlan(64000, 0, false), kPayTo,
                             r.steps()));
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(),
                   "The energy has not arrived yet. Payment (paid1) is received and the energy "
                   "lasts an hour: try sending again in a minute.");
    }
    EXPECT_EQ(r.clock.now() - start, kEnergyWaitMs);
    EXPECT_EQ(r.payments, 1);
  }
  setLanguage("uk");
}

}  // namespace
}  // namespace quarnel::services
