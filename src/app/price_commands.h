#pragma once
// Prices for the screens: the price table and its error in the view cache, refreshed every
// 60000 ms while unlocked with a wallet on the main networks, the price alerts checked after
// every refresh, charts and the portfolio value history.

#include <memory>

#include "app/router.h"
#include "services/prices.h"

namespace quarnel::app {

class Engine;

class PriceBoard {
 public:
  /// Over the engine's HTTP client, clock, shell and profile; the engine must outlive it.
  explicit PriceBoard(Engine& engine);
  ~PriceBoard();
  PriceBoard(const PriceBoard&) = delete;
  PriceBoard& operator=(const PriceBoard&) = delete;

  [[nodiscard]] PriceService& service() { return service_; }

  /// getPrices, then the table goes to the view cache with an empty error and the alerts are
  /// checked; a failure leaves the table and stores its message. Either way the page hears
  /// "prices" {prices, error}. An answer that arrives after a lock or a reset of the caches is
  /// dropped. Gives {prices, error}.
  [[nodiscard]] Task<Json> refreshPrices(bool force);
  /// {prices, error} of the view cache.
  [[nodiscard]] Json view() const;
  /// Whether the timer refreshes now: unlocked, a wallet, the main networks.
  [[nodiscard]] bool refreshDue() const;
  /// Starts the 60000 ms timer once; it runs while the loop does.
  void startTimer();

 private:
  [[nodiscard]] static Task<void> timerLoop(PriceBoard* board, std::shared_ptr<bool> alive);

  Engine& engine_;
  PriceService service_;
  bool timerStarted_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// getPrices, priceOf, hasChart, getChartPoints, refreshPrices, priceView, priceAlerts,
/// addPriceAlert, removePriceAlert, checkAlerts, recordSnapshot, valueSnapshots. Gives the
/// board, which the engine keeps.
std::shared_ptr<PriceBoard> registerPriceCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
