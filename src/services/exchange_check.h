#pragma once
// What the send dialog tells about a deposit to an exchange, from the exchange data of the
// service backend: whether the exchange takes the coin on this network, its minimum, and the
// networks it takes it on instead.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace quarnel::services {

/// The exchanges the send dialog offers, in its order: key and display name.
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& exchangeTable();

/// The exchange's display name: the data's name, else the table's, else the key.
[[nodiscard]] std::string exchangeName(const Json* data, std::string_view exchange);

/// The label of a chain in deposit texts: its token standard ("ERC20", "BEP20", "TRC20") or
/// "Bitcoin".
[[nodiscard]] std::string depositChainLabel(std::string_view chain);

/// The warning against sending `symbol` on `chain` to `exchange`, or nothing: the exchange does
/// not list the symbol, not on this chain, has its deposits closed, or `amount` (whole coins,
/// when given) is below its minimum. Nothing when the exchange is absent from `data`.
[[nodiscard]] std::optional<std::string> exchangeWarning(const Json& data,
                                                         std::string_view exchange,
                                                         std::string_view symbol,
                                                         std::string_view chain,
                                                         std::optional<double> amount);

/// The line the review shows for a deposit that passed the check: "✓ {0} приймає {1} мережею
/// {2}{3}." when the exchange lists this chain for the symbol, else "Не вдалося перевірити {0}:
/// спершу надішліть невелику тестову суму."
[[nodiscard]] std::string exchangeReviewLine(const Json* data, std::string_view exchange,
                                             std::string_view symbol, std::string_view chain);

/// The exchange block of the send form: {text} when there is no data or no data for the
/// exchange; else {warning?, header?, lines: [{open, text}], stale?} with every text final.
/// `feeText(chain)` gives the fee estimate of a chain for this symbol.
[[nodiscard]] Json exchangeBlock(const Json* data, std::string_view exchange,
                                 std::string_view symbol, std::string_view chain,
                                 const std::function<std::string(std::string_view)>& feeText);

/// The rough network fee of sending `symbol` on `chain` of the main network, as the send form
/// shows it beside exchange deposits: "≈ 0–1 TRX", "≈ $0.02–0.1", …
[[nodiscard]] std::string feeEstimateText(std::string_view chain, std::string_view symbol);

}  // namespace quarnel::services
