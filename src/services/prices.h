#pragma once
// Dollar prices with their 24-hour change for the six assets the wallet knows, price charts,
// the portfolio value history kept on this computer, and price alerts. Prices come from
// CoinGecko, and from Binance when CoinGecko fails; both are outside services whose answers are
// checked value by value: a value that is no usable price leaves that asset without a price.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/json.h"
#include "core/platform/http.h"
#include "core/platform/notifier.h"
#include "core/shared_flight.h"
#include "core/task.h"
#include "wallet/wallet_context.h"

namespace quarnel {

/// Symbol → CoinGecko coin id, in the order prices are listed.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kPriceIds = {{
    {"BTC", "bitcoin"},
    {"ETH", "ethereum"},
    {"BNB", "binancecoin"},
    {"TRX", "tron"},
    {"USDT", "tether"},
    {"USDC", "usd-coin"},
}};

/// A fetched price table is reused this long.
inline constexpr Millis kPriceFreshMs = 60000;
/// The price timer's period while unlocked on the main networks.
inline constexpr Millis kPriceRefreshMs = 60000;

struct PriceRecord {
  double usd = 0;
  double change24h = 0;  ///< percent over 24 hours; 0 when the service gives none
};

/// Symbol → price record, holding only the assets for which a usable price arrived.
using PriceTable = std::map<std::string, PriceRecord, std::less<>>;

struct ChartPoint {
  Millis t = 0;
  double v = 0;
};

struct ChartRange {
  std::string_view key;
  std::string_view interval;  ///< Binance candle interval
  int candles = 0;
  int days = 0;  ///< CoinGecko days
};

inline constexpr std::array<ChartRange, 4> kChartRanges = {{
    {"1d", "15m", 96, 1},
    {"7d", "1h", 168, 7},
    {"30d", "4h", 180, 30},
    {"1y", "1d", 365, 365},
}};

/// The range with that key; nothing for another key.
[[nodiscard]] const ChartRange* findChartRange(std::string_view key);

/// The price of `symbol` in `prices`; a leading lower-case "t" (test-network "tBNB") is dropped.
[[nodiscard]] std::optional<PriceRecord> priceOf(const PriceTable& prices, std::string_view symbol);
/// Whether a price chart exists: `symbol` without a leading "t", upper-cased, has a coin id.
[[nodiscard]] bool hasChart(std::string_view symbol);

/// {symbol: {usd, change24h}} in the order of kPriceIds.
[[nodiscard]] Json priceTableJson(const PriceTable& prices);
/// A table from that JSON shape; raises std::invalid_argument naming `field` otherwise.
[[nodiscard]] PriceTable priceTableFromJson(const Json& value, std::string_view field);
/// [{t, v}].
[[nodiscard]] Json chartPointsJson(const std::vector<ChartPoint>& points);

/// The fetches and their caches, one per run (never cleared by a lock).
class PriceService {
 public:
  /// Over `http` and `clock`, which must outlive it.
  PriceService(Http& http, const Clock& clock);

  /// The table of the last fetch while it is younger than 60000 ms and not `force`d; otherwise
  /// a fetch (joined when one runs already): CoinGecko, and on any failure of it Binance.
  /// Raises the Binance failure when both fail.
  [[nodiscard]] Task<PriceTable> getPrices(bool force);
  /// At least two points of `symbol`'s price over `range` ("1d", "7d", "30d", "1y"): Binance
  /// candles, else (and always for USDT) CoinGecko's market chart; kept 60000 ms for "1d" and
  /// 300000 ms for the others. Raises UserError "Графік для {0} недоступний" for a symbol
  /// without a coin id whose candles failed, "Немає даних для графіка" for fewer than two
  /// points; std::invalid_argument for another range.
  [[nodiscard]] Task<std::vector<ChartPoint>> getChartPoints(std::string symbol, std::string range);

  /// The time of the last successful price fetch, 0 before the first.
  [[nodiscard]] Millis fetchedAt() const { return fetchedAt_; }

 private:
  [[nodiscard]] Task<PriceTable> fetchPrices();
  [[nodiscard]] Task<PriceTable> fromCoinGecko();
  [[nodiscard]] Task<PriceTable> fromBinance();
  [[nodiscard]] Task<std::vector<ChartPoint>> binanceCandles(std::string symbol,
                                                             const ChartRange& range);
  [[nodiscard]] Task<std::vector<ChartPoint>> coinGeckoChart(std::string coinId,
                                                             const ChartRange& range);

  Http& http_;
  const Clock& clock_;
  Millis fetchedAt_ = 0;
  PriceTable table_;
  SharedFlight<PriceTable> flight_;
  std::map<std::string, std::pair<Millis, std::vector<ChartPoint>>> charts_;
};

// ---- price alerts (settings.alerts) ----

struct PriceAlert {
  std::string id;
  std::string symbol;
  std::string op;  ///< "above" or "below"
  double price = 0;
};

/// The readable alerts of `settings.alerts`, optionally of one symbol only.
[[nodiscard]] std::vector<PriceAlert> priceAlerts(const Json& settings,
                                                  std::string_view symbol = {});
[[nodiscard]] Json priceAlertJson(const PriceAlert& alert);

/// A dollar price typed by the user: the first "," read as ".", a plain decimal above 0.
/// Raises UserError "Вкажіть ціну" otherwise.
[[nodiscard]] double typedPrice(std::string_view text);

/// Appends an alert with a new UUID for `symbol` (one of kPriceIds, a leading "t" dropped),
/// `op` and `price`, saves the settings and shows "Сповіщення увімкнено". Raises UserError
/// "Вкажіть ціну" for a price that is not above 0 and std::invalid_argument for another symbol
/// or op.
[[nodiscard]] Task<PriceAlert> addPriceAlert(WalletContext context, std::string symbol,
                                             std::string op, double price, Notifier* notifier);
/// Removes the alert with that id (none is fine) and saves the settings.
[[nodiscard]] Task<void> removePriceAlert(WalletContext context, std::string id);
/// Fires every alert whose symbol's price has reached it ("above": at or over, "below": at or
/// under) with a desktop notification, removes the fired ones and saves the settings; gives them.
[[nodiscard]] Task<std::vector<PriceAlert>> checkAlerts(WalletContext context, PriceTable prices,
                                                        Notifier* notifier);

// ---- value snapshots (portfolio value history) ----

/// Adds `total` at `now` to a wallet's value points (oldest first): within 30 minutes of the
/// last point it replaces that point's value, else it is appended; points older than 90 days
/// keep only the first of each UTC day.
void addValuePoint(Json& points, Millis now, double total);

/// addValuePoint on the list of `walletId` in `snapshots`, then saves them; gives the list.
[[nodiscard]] Task<Json> recordSnapshot(WalletState& wallet, std::string walletId, double total);

}  // namespace quarnel
