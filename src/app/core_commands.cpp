/*
 * Turns JSON arguments into checked values, hands them to the parsing, formatting and translation
 * functions of core, and returns the result as the answer. The handlers keep no state between
 * calls and can run in any order. The helpers before the registration do the shared checks:
 * amounts are read from decimal text, decimals are held to a range, and placeholder values become
 * strings. Bad integer text ends in a UserError with a translated message, while a malformed list
 * of values is an invalid_argument.
 */
#include <climits>
#include <stdexcept>

#include "app/engine.h"
#include "core/amount.h"
#include "core/errors.h"
#include "core/translate.h"

namespace quarnel::app {

namespace {

// Amounts travel as decimal text, so no JSON number ever rounds them.
Amount requireAmountText(const Json& args, std::string_view name) {
  auto value = parseIntegerText(requireString(args, name));
  if (!value)
    throw UserError(
        translate("{0}: ціле число з десяткових цифр, можна з «-» попереду, не більше {1} цифр",
                  {std::string(name), kMaxAmountDigits}));
  return std::move(*value);
}

int requireDecimals(const Json& args) {
  return static_cast<int>(requireInt(args, "decimals", 0, kMaxDecimals));
}

// The text form of a placeholder value: strings as they are, numbers and booleans as JSON.
std::string valueText(const Json& value) {
  // A string must not go through dump(), which would put JSON quotes around it. The number 5
  // becomes "5" and true becomes "true"; null, lists and objects are refused.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  throw std::invalid_argument("field 'values' must hold strings, numbers or booleans");
}

}  // namespace

void registerCoreCommands(Router& router) {
  router.add("parseAmount", "{text, decimals}", "typed amount to smallest units, as decimal text",
             [](const Json& args) -> Task<Json> {
               // With 6 decimals the text 1.5 gives 1500000, sent back as text.
               co_return toDecimal(parseAmount(requireString(args, "text"), requireDecimals(args)));
             });
  router.add("formatUnits", "{value, decimals, maxFraction?}",
             "signed amount in smallest units (decimal text) to a plain decimal",
             [](const Json& args) -> Task<Json> {
               Amount value = requireAmountText(args, "value");
               int decimals = requireDecimals(args);
               auto maxFraction = optionalInt(args, "maxFraction", 0, INT_MAX);
               co_return formatUnits(value, decimals,
                                     maxFraction ? static_cast<int>(*maxFraction) : decimals);
             });
  router.add("formatAmount", "{amount, decimals, maxFraction?}",
             "amount for display: at most min(decimals, maxFraction = 8) digits, grouped",
             [](const Json& args) -> Task<Json> {
               Amount amount = requireAmountText(args, "amount");
               int decimals = requireDecimals(args);
               // With no limit given, an 18-decimal token shows at most 8 digits and a 6-decimal
               // one at most 6.
               auto maxFraction = optionalInt(args, "maxFraction", 0, INT_MAX);
               co_return formatAmount(amount, decimals,
                                      maxFraction ? static_cast<int>(*maxFraction) : 8);
             });
  router.add("formatUsd", "{x}", "dollar value as \"$1,234.50\"",
             [](const Json& args) -> Task<Json> { co_return formatUsd(requireNumber(args, "x")); });
  router.add(
      "formatPrice", "{x}", "dollar price; below 1 with 4 significant digits",
      [](const Json& args) -> Task<Json> { co_return formatPrice(requireNumber(args, "x")); });
  router.add("shortenMiddle", "{text, n?}", "text longer than 2n + 3 as first n … last n (n = 8)",
             [](const Json& args) -> Task<Json> {
               // The cap keeps 2n + 3 inside an int: 2 * 536870911 + 3 = 1073741825. At the
               // default n = 8, only text longer than 19 is cut.
               auto n = optionalInt(args, "n", 0, INT_MAX / 4);
               co_return shortenMiddle(requireString(args, "text"), n ? static_cast<int>(*n) : 8);
             });
  router.add("translate", "{text, values?}",
             "Ukrainian source text in the current language with {i} filled",
             [](const Json& args) -> Task<Json> {
               std::vector<std::string> values;
               if (const Json* list = optionalField(args, "values")) {
                 if (!list->is_array())
                   throw std::invalid_argument("field 'values' must be a list");
                 // Order matters: the first element fills {0}, the next {1}.
                 for (const Json& value : *list) values.push_back(valueText(value));
               }
               co_return translate(requireString(args, "text"), values);
             });
}

}  // namespace quarnel::app
