#pragma once
// The commands of the portfolio, receive and balance screens.

#include "app/engine.h"
#include "app/router.h"

namespace quarnel::app {

/// loadChainBalances, refreshChain, refreshAll, reloadBalances, assetRows, portfolioView,
/// usdValue, chainDisplay, assetDisplay, setModalOpen, qrSvg, receiveView, checkAddressOnDevice.
void registerPortfolioCommands(Router& router, Engine& engine);

}  // namespace quarnel::app
