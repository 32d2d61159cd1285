#pragma once
// Reading the answers of outside services. Nodes, indexers and APIs are not trusted: every value
// is checked for its kind and range where it is read, and a value of the wrong shape raises
// AnswerError, which the request that fetched it turns into the user's message naming the host.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/amount.h"
#include "core/event_loop.h"
#include "core/json.h"

namespace quarnel {

/// An answer that lacks the expected shape; what() names the value, in English.
class AnswerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// 2^256 − 1: every amount of every chain fits in 256 bits, so a larger one is a broken answer.
[[nodiscard]] const Amount& maxChainAmount();

/// The member `name` of `object`, or a null value when absent; raises AnswerError when
/// `object` is no object (`what` names it).
[[nodiscard]] const Json& memberOf(const Json& object, std::string_view name,
                                   std::string_view what);
/// `value` itself; raises AnswerError unless it is a list.
[[nodiscard]] const Json& listOf(const Json& value, std::string_view what);
/// `value` itself; raises AnswerError unless it is an object.
[[nodiscard]] const Json& objectOf(const Json& value, std::string_view what);

/// The text, nothing for null; raises AnswerError for another kind.
[[nodiscard]] std::optional<std::string> optTextOf(const Json& value, std::string_view what);
/// The text; raises AnswerError for null or another kind.
[[nodiscard]] std::string textOf(const Json& value, std::string_view what);
/// The boolean, nothing for null; raises AnswerError for another kind.
[[nodiscard]] std::optional<bool> optBoolOf(const Json& value, std::string_view what);

/// A non-negative whole amount up to 2^256 − 1, given as a JSON integer or as decimal digit
/// text; nothing for null. Raises AnswerError for anything else (fractions, exponents, signs,
/// hex, other kinds, larger values).
[[nodiscard]] std::optional<Amount> optAmountOf(const Json& value, std::string_view what);
/// As optAmountOf; null raises too.
[[nodiscard]] Amount amountOf(const Json& value, std::string_view what);
/// A whole number within [min, max] as a JSON integer or decimal digit text (one leading "-"
/// allowed); nothing for null or, when `emptyIsNothing`, for empty text.
[[nodiscard]] std::optional<std::int64_t> optIntegerOf(const Json& value, std::string_view what,
                                                       std::int64_t min, std::int64_t max,
                                                       bool emptyIsNothing = false);
/// As optIntegerOf; null raises too.
[[nodiscard]] std::int64_t integerOf(const Json& value, std::string_view what, std::int64_t min,
                                     std::int64_t max);

/// A JSON-RPC quantity: "0x" and 1 to 64 hex digits.
[[nodiscard]] Amount hexQuantityOf(const Json& value, std::string_view what);
/// The first 32-byte word of hex call data ("0x" + at least 64 digits, whole bytes) as an
/// unsigned number.
[[nodiscard]] Amount hexWordOf(const Json& value, std::string_view what);

/// An ISO 8601 date and time ("2024-05-01T12:34:56.789Z", "…+02:00") in milliseconds since
/// the epoch; raises AnswerError for other text.
[[nodiscard]] Millis isoTimeOf(const Json& value, std::string_view what);

/// The latest time a service may report, in milliseconds: the year 9999 ends before it.
inline constexpr Millis kMaxAnswerTime = 253402300800000;

}  // namespace quarnel
