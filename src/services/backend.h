#pragma once
// The client of the wallet's own service backend: every request it answers, with the checks the
// wallet makes on the answers before it relies on them (a pay-to address that is not ours is never
// paid, an on-ramp page outside the partner's site is never opened).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/json.h"
#include "core/platform/http.h"
#include "core/task.h"

namespace quarnel::services {

/// The exchange data is shared this long from the moment it was asked for.
inline constexpr Millis kExchangeDataTtlMs = 600000;

struct ServiceInfo {
  bool energy = false;
  bool onramp = false;
  bool checksTron = false;
  std::string payTo;
};

/// An offer of energy; `quote` goes back unchanged with the order.
struct EnergyQuote {
  std::string payTo;
  std::string priceSun;      ///< decimal text
  std::string burnSun;       ///< decimal text
  std::int64_t expires = 0;  ///< seconds since the epoch
  Json quote;
};

/// One address the Telegram bot watches while the program is closed.
struct WatchedItem {
  std::string chain;  ///< "eth", "bsc", "tron" or "btc"
  std::string address;
  std::string label;
};

class ServiceBackend {
 public:
  /// Requests go through `http` to `apiBase` (no trailing slash); times come from `loop`. Both
  /// must outlive the client.
  ServiceBackend(Http& http, EventLoop& loop, std::string apiBase);
  ServiceBackend(const ServiceBackend&) = delete;
  ServiceBackend& operator=(const ServiceBackend&) = delete;
  ~ServiceBackend();

  [[nodiscard]] const std::string& apiBase() const { return apiBase_; }

  /// GET /info once per run, the pending answer shared by every caller. A failed request gives
  /// all flags false and an empty payTo, and the next call asks again. Never raises.
  [[nodiscard]] Task<ServiceInfo> serviceInfo();
  /// Nothing when the service offers no energy or the quote is not available; raises the
  /// internal error "energy payTo mismatch" when the quote names another address than
  /// `feeAddressTron` (trimmed), and the request's own errors otherwise.
  [[nodiscard]] Task<std::optional<EnergyQuote>> energyQuote(std::string address,
                                                             std::int64_t energy,
                                                             std::string feeAddressTron);
  /// POST /energy/order; the answer as it came (an object).
  [[nodiscard]] Task<Json> energyOrder(Json quote, std::string txid);
  /// POST /onramp; the purchase URL, which must begin with `pagePrefix` (else the internal error
  /// "bad onramp url").
  [[nodiscard]] Task<std::string> onrampUrl(Json wallets, std::string crypto,
                                            std::string pagePrefix);
  /// POST /checks/quote; raises "check payTo mismatch" when its payTo is not `feeAddressTron`.
  [[nodiscard]] Task<Json> checkQuote(std::string sender, std::string feeAddressTron);
  [[nodiscard]] Task<Json> checkRegister(Json quote, std::string txid, std::string address);
  [[nodiscard]] Task<void> checkEnergy(std::string address, std::int64_t ts, std::string pubkey,
                                       std::string sig);
  /// GET /exchanges, shared for 600000 ms from the moment of asking; nothing when the request
  /// fails or the answer is malformed (and that failure is not kept).
  [[nodiscard]] Task<std::optional<Json>> exchangeData();
  [[nodiscard]] Task<Json> tgLink();
  [[nodiscard]] Task<bool> tgStatus(std::string code);
  [[nodiscard]] Task<void> tgUnlink(std::string code);
  /// POST /watch/set; raises HttpError (404 when the bot link no longer exists).
  [[nodiscard]] Task<void> watchSet(std::string code, std::vector<WatchedItem> items);
  [[nodiscard]] Task<void> watchOwn(std::string code, std::string chain, std::string txid);
  [[nodiscard]] Task<Json> legacyCreate(Json request);
  [[nodiscard]] Task<Json> legacyPing(Json request);
  /// POST /legacy/delete; a 404 counts as done.
  [[nodiscard]] Task<void> legacyDelete(std::string id, std::string token);
  /// POST /legacy/claim; nothing when the backend knows no such arrangement (404).
  [[nodiscard]] Task<std::optional<Json>> legacyClaim(std::string id);

 private:
  struct Shared;
  [[nodiscard]] Task<Json> post(std::string path, Json body);
  [[nodiscard]] static Task<void> askInfo(ServiceBackend* self, std::shared_ptr<Shared> shared);

  Http& http_;
  EventLoop& loop_;
  std::string apiBase_;
  std::shared_ptr<Shared> info_;  // the pending or settled /info answer of this run
  std::optional<Json> exchanges_;
  Millis exchangesAskedAt_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The record forms the commands answer with.
[[nodiscard]] Json serviceInfoJson(const ServiceInfo& info);
[[nodiscard]] Json energyQuoteJson(const EnergyQuote& quote);
/// An EnergyQuote from its record (as energyQuoteJson writes it); raises std::invalid_argument.
[[nodiscard]] EnergyQuote energyQuoteFromJson(const Json& record);

}  // namespace quarnel::services
