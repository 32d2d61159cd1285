#include "chains/earnings.h"

#include "chains/endpoints.h"

namespace quarnel {

namespace {

EarningsConfig makeConfig() {
  EarningsConfig c;
  c.apiBase = endpoints().apiBase;
  c.operatorNote =
      "feeAddressEvm and feeAddressTron receive real payments: set them to addresses the operator "
      "controls before a release; empty ones switch the paid features off";
  if (!devnetBase().empty()) {
    // The devnet's backend stand-in quotes this pay-to address (tests/devnet/lib/backend.mjs).
    c.feeAddressTron = "TMrPkkmBg4TmTRaSzzdMfYGn3H1oMddgXa";
    c.feeAddressEvm = "0x000000000000000000000000000000000000fee5";
  }
  return c;
}

}  // namespace

const EarningsConfig& earningsConfig() {
  // Built on first use, after start-up has applied the devnet base; a test that switches the
  // base afterwards gets the configuration refreshed.
  static EarningsConfig config = makeConfig();
  static std::string builtFor = endpoints().apiBase;
  if (builtFor != endpoints().apiBase) {
    config = makeConfig();
    builtFor = endpoints().apiBase;
  }
  return config;
}

std::string siteBase() {
  std::string base = earningsConfig().apiBase;
  if (base.ends_with("/api")) base.resize(base.size() - 4);
  return base;
}

}  // namespace quarnel
