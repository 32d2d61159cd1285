#include "services/backend.h"

#include <iostream>
#include <stdexcept>

#include "chains/answer.h"
#include "chains/http_access.h"
#include "chains/tron/address.h"
#include "core/platform/opener.h"

namespace quarnel::services {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A flag of /info: anything but true counts as "not offered".
bool flagOf(const Json& answer, std::string_view name) {
  const Json& value = memberOf(answer, name, "info");
  return value.is_boolean() && value.get<bool>();
}

EnergyQuote readEnergyQuote(const Json& answer, const std::string& url) {
  return readAnswer(url, [&] {
    EnergyQuote q;
    q.payTo = textOf(memberOf(answer, "payTo", "quote"), "payTo");
    q.priceSun = amountOf(memberOf(answer, "priceSun", "quote"), "priceSun").str();
    q.burnSun = amountOf(memberOf(answer, "burnSun", "quote"), "burnSun").str();
    q.expires = integerOf(memberOf(answer, "expires", "quote"), "expires", 0, 1LL << 40);
    q.quote = memberOf(answer, "quote", "quote");
    if (q.quote.is_null()) throw AnswerError("quote: missing");
    return q;
  });
}

}  // namespace

struct ServiceBackend::Shared {
  bool settled = false;
  ServiceInfo value;
  std::vector<Promise<ServiceInfo>> waiters;
};

ServiceBackend::ServiceBackend(Http& http, EventLoop& loop, std::string apiBase)
    : http_(http), loop_(loop), apiBase_(std::move(apiBase)) {
  while (apiBase_.ends_with('/')) apiBase_.pop_back();
}

ServiceBackend::~ServiceBackend() {
  *alive_ = false;
}

Task<Json> ServiceBackend::post(std::string path, Json body) {
  Json answer = co_await postJson(http_, apiBase_ + path, std::move(body));
  co_return answer;
}

Task<void> ServiceBackend::askInfo(ServiceBackend* self, std::shared_ptr<Shared> shared) {
  std::shared_ptr<bool> alive = self->alive_;
  ServiceInfo info;
  bool ok = false;
  try {
    const std::string url = self->apiBase_ + "/info";
    Json answer = co_await getJson(self->http_, url);
    if (!*alive) co_return;
    info = readAnswer(url, [&] {
      ServiceInfo i;
      (void)objectOf(answer, "info");
      i.energy = flagOf(answer, "energy");
      i.onramp = flagOf(answer, "onramp");
      i.checksTron = flagOf(answer, "checksTron");
      i.payTo = optTextOf(memberOf(answer, "payTo", "info"), "payTo").value_or("");
      return i;
    });
    ok = true;
  } catch (const std::exception& e) {
    std::cerr << "service info: " << e.what() << "\n";
  }
  if (!*alive) co_return;
  shared->settled = true;
  shared->value = info;
  // A failure is answered to those waiting now and forgotten, so the next call asks again.
  if (!ok && self->info_ == shared) self->info_.reset();
  for (auto& waiter : shared->waiters) waiter.resolve(info);
  shared->waiters.clear();
}

Task<ServiceInfo> ServiceBackend::serviceInfo() {
  std::shared_ptr<Shared> shared = info_;
  if (!shared) {
    shared = info_ = std::make_shared<Shared>();
    loop_.spawn(askInfo(this, shared));
  }
  if (shared->settled) co_return shared->value;
  Promise<ServiceInfo> promise;
  shared->waiters.push_back(promise);
  ServiceInfo info = co_await promise.future();
  co_return info;
}

Task<std::optional<EnergyQuote>> ServiceBackend::energyQuote(std::string address,
                                                             std::int64_t energy,
                                                             std::string feeAddressTron) {
  const ServiceInfo info = co_await serviceInfo();
  if (!info.energy) co_return std::nullopt;
  Json body = Json::object();
  body["address"] = address;
  body["energy"] = energy;
  const std::string url = apiBase_ + "/energy/quote";
  Json answer = co_await postJson(http_, url, std::move(body));
  const bool available = readAnswer(url, [&] {
    return optBoolOf(memberOf(answer, "available", "quote"), "available").value_or(false);
  });
  if (!available) co_return std::nullopt;
  EnergyQuote quote = readEnergyQuote(answer, url);
  const std::string expected = trimmed(feeAddressTron);
  if (!tron::isTronAddress(quote.payTo) || expected.empty() || quote.payTo != expected)
    throw std::runtime_error("energy payTo mismatch");
  co_return quote;
}

Task<Json> ServiceBackend::energyOrder(Json quote, std::string txid) {
  Json body = Json::object();
  body["quote"] = std::move(quote);
  body["txid"] = std::move(txid);
  const std::string url = apiBase_ + "/energy/order";
  Json answer = co_await postJson(http_, url, std::move(body));
  readAnswer(url, [&] { return objectOf(answer, "order"); });
  co_return answer;
}

Task<std::string> ServiceBackend::onrampUrl(Json wallets, std::string crypto,
                                            std::string pagePrefix) {
  Json body = Json::object();
  body["wallets"] = std::move(wallets);
  body["crypto"] = std::move(crypto);
  const std::string url = apiBase_ + "/onramp";
  Json answer = co_await postJson(http_, url, std::move(body));
  std::string page =
      readAnswer(url, [&] { return textOf(memberOf(answer, "url", "onramp"), "url"); });
  // The page goes to the system's browser: only the partner's own site, and nothing a handler
  // could read as a second argument (spaces, control characters).
  if (pagePrefix.empty() || !page.starts_with(pagePrefix) || !isOpenableUrl(page))
    throw std::runtime_error("bad onramp url");
  co_return page;
}

Task<Json> ServiceBackend::checkQuote(std::string sender, std::string feeAddressTron) {
  Json body = Json::object();
  body["sender"] = std::move(sender);
  const std::string url = apiBase_ + "/checks/quote";
  Json answer = co_await postJson(http_, url, std::move(body));
  Json quote = readAnswer(url, [&] {
    Json q = Json::object();
    q["payTo"] = textOf(memberOf(answer, "payTo", "quote"), "payTo");
    q["priceSun"] = amountOf(memberOf(answer, "priceSun", "quote"), "priceSun").str();
    q["burnSun"] = amountOf(memberOf(answer, "burnSun", "quote"), "burnSun").str();
    q["feeSun"] = amountOf(memberOf(answer, "feeSun", "quote"), "feeSun").str();
    q["quote"] = memberOf(answer, "quote", "quote");
    if (q["quote"].is_null()) throw AnswerError("quote: missing");
    return q;
  });
  const std::string expected = trimmed(feeAddressTron);
  if (expected.empty() || quote["payTo"].get<std::string>() != expected)
    throw std::runtime_error("check payTo mismatch");
  co_return quote;
}

Task<Json> ServiceBackend::checkRegister(Json quote, std::string txid, std::string address) {
  Json body = Json::object();
  body["quote"] = std::move(quote);
  body["txid"] = std::move(txid);
  body["address"] = std::move(address);
  const std::string url = apiBase_ + "/checks/register";
  Json answer = co_await postJson(http_, url, std::move(body));
  readAnswer(url, [&] { return objectOf(answer, "register"); });
  co_return answer;
}

Task<void> ServiceBackend::checkEnergy(std::string address, std::int64_t ts, std::string pubkey,
                                       std::string sig) {
  Json body = Json::object();
  body["address"] = std::move(address);
  body["ts"] = ts;
  body["pubkey"] = std::move(pubkey);
  body["sig"] = std::move(sig);
  (void)co_await post("/checks/energy", std::move(body));
}

Task<std::optional<Json>> ServiceBackend::exchangeData() {
  const Millis now = loop_.now();
  if (exchanges_ && now - exchangesAskedAt_ < kExchangeDataTtlMs) co_return exchanges_;
  const std::string url = apiBase_ + "/exchanges";
  try {
    Json answer = co_await getJson(http_, url);
    Json data = readAnswer(url, [&] {
      Json out = Json::object();
      const Json& exchanges = objectOf(memberOf(answer, "exchanges", "exchanges"), "exchanges");
      Json kept = Json::object();
      for (const auto& [key, exchange] : exchanges.items()) {
        (void)objectOf(exchange, "exchange");
        Json entry = Json::object();
        entry["name"] = textOf(memberOf(exchange, "name", "exchange"), "name");
        Json coins = Json::object();
        for (const auto& [symbol, chains] :
             objectOf(memberOf(exchange, "coins", "exchange"), "coins").items()) {
          Json perChain = Json::object();
          for (const auto& [chain, terms] : objectOf(chains, "coin").items()) {
            (void)objectOf(terms, "deposit terms");
            Json t = Json::object();
            t["deposit"] =
                optBoolOf(memberOf(terms, "deposit", "terms"), "deposit").value_or(false);
            const Json& min = memberOf(terms, "min", "terms");
            if (!min.is_null() && (!min.is_number() || !(min.get<double>() >= 0)))
              throw AnswerError("min: not a non-negative number");
            t["min"] = min.is_null() ? Json(0) : min;
            perChain[chain] = std::move(t);
          }
          coins[symbol] = std::move(perChain);
        }
        entry["coins"] = std::move(coins);
        kept[key] = std::move(entry);
      }
      out["exchanges"] = std::move(kept);
      out["stale"] = optBoolOf(memberOf(answer, "stale", "exchanges"), "stale").value_or(false);
      return out;
    });
    exchanges_ = std::move(data);
    exchangesAskedAt_ = now;
    co_return exchanges_;
  } catch (const std::exception& e) {
    std::cerr << "exchange data: " << e.what() << "\n";
  }
  co_return std::nullopt;
}

Task<Json> ServiceBackend::tgLink() {
  const std::string url = apiBase_ + "/tg/link";
  Json answer = co_await postJson(http_, url, Json::object());
  Json out = readAnswer(url, [&] {
    Json o = Json::object();
    o["code"] = textOf(memberOf(answer, "code", "link"), "code");
    o["url"] = textOf(memberOf(answer, "url", "link"), "url");
    return o;
  });
  co_return out;
}

Task<bool> ServiceBackend::tgStatus(std::string code) {
  Json body = Json::object();
  body["code"] = std::move(code);
  const std::string url = apiBase_ + "/tg/status";
  Json answer = co_await postJson(http_, url, std::move(body));
  co_return readAnswer(url, [&] {
    return optBoolOf(memberOf(answer, "linked", "status"), "linked").value_or(false);
  });
}

Task<void> ServiceBackend::tgUnlink(std::string code) {
  Json body = Json::object();
  body["code"] = std::move(code);
  (void)co_await post("/tg/unlink", std::move(body));
}

Task<void> ServiceBackend::watchSet(std::string code, std::vector<WatchedItem> items) {
  Json list = Json::array();
  for (const WatchedItem& item : items)
    list.push_back(Json{{"chain", item.chain}, {"address", item.address}, {"label", item.label}});
  Json body = Json::object();
  body["code"] = std::move(code);
  body["items"] = std::move(list);
  (void)co_await post("/watch/set", std::move(body));
}

Task<void> ServiceBackend::watchOwn(std::string code, std::string chain, std::string txid) {
  Json body = Json::object();
  body["code"] = std::move(code);
  body["chain"] = std::move(chain);
  body["txid"] = std::move(txid);
  (void)co_await post("/watch/own", std::move(body));
}

Task<Json> ServiceBackend::legacyCreate(Json request) {
  Json answer = co_await post("/legacy/create", std::move(request));
  co_return answer;
}

Task<Json> ServiceBackend::legacyPing(Json request) {
  Json answer = co_await post("/legacy/ping", std::move(request));
  co_return answer;
}

Task<void> ServiceBackend::legacyDelete(std::string id, std::string token) {
  Json body = Json::object();
  body["id"] = std::move(id);
  body["token"] = std::move(token);
  try {
    (void)co_await post("/legacy/delete", std::move(body));
  } catch (const HttpError& e) {
    if (e.status() != 404) throw;
  }
}

Task<std::optional<Json>> ServiceBackend::legacyClaim(std::string id) {
  Json body = Json::object();
  body["id"] = std::move(id);
  std::optional<Json> answer;
  try {
    answer = co_await post("/legacy/claim", std::move(body));
  } catch (const HttpError& e) {
    if (e.status() != 404) throw;
  }
  co_return answer;
}

Json serviceInfoJson(const ServiceInfo& info) {
  return Json{{"energy", info.energy},
              {"onramp", info.onramp},
              {"checksTron", info.checksTron},
              {"payTo", info.payTo}};
}

Json energyQuoteJson(const EnergyQuote& quote) {
  return Json{{"available", true},        {"payTo", quote.payTo},     {"priceSun", quote.priceSun},
              {"burnSun", quote.burnSun}, {"expires", quote.expires}, {"quote", quote.quote}};
}

EnergyQuote energyQuoteFromJson(const Json& record) {
  EnergyQuote q;
  q.payTo = requireString(record, "payTo");
  q.priceSun = requireString(record, "priceSun");
  q.burnSun = requireString(record, "burnSun");
  q.expires = requireInt(record, "expires", 0, 1LL << 40);
  q.quote = requireField(record, "quote");
  return q;
}

}  // namespace quarnel::services
