/*
 * Reads typed fields from JSON objects, and parses, writes and depth-checks JSON text. The field
 * readers build on optionalField, which treats a null field as absent; the require variants turn
 * absence into std::invalid_argument, and a present field of the wrong type throws in both
 * variants. The parsers report bad text by an empty result instead of an exception.
 */
#include "core/json.h"

#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace quarnel {

namespace {
[[noreturn]] void fieldError(std::string_view name, std::string_view problem) {
  throw std::invalid_argument("field '" + std::string(name) + "' " + std::string(problem));
}
}  // namespace

// The pointer leads into `object` and is valid only while that field stays in place. A value that
// is not an object throws, even though the field is optional.
const Json* optionalField(const Json& object, std::string_view name) {
  if (!object.is_object()) throw std::invalid_argument("expected a JSON object");
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& requireField(const Json& object, std::string_view name) {
  const Json* field = optionalField(object, name);
  if (!field) fieldError(name, "is missing");
  return *field;
}

std::optional<std::string> optionalString(const Json& object, std::string_view name) {
  const Json* field = optionalField(object, name);
  if (!field) return std::nullopt;
  if (!field->is_string()) fieldError(name, "must be a string");
  return field->get<std::string>();
}

std::string requireString(const Json& object, std::string_view name) {
  auto value = optionalString(object, name);
  if (!value) fieldError(name, "is missing");
  return std::move(*value);
}

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view name, std::int64_t min,
                                        std::int64_t max) {
  const Json* field = optionalField(object, name);
  if (!field) return std::nullopt;
  std::int64_t value;
  // Unsigned comes first because is_number_integer is also true for unsigned values. Without the
  // range check, 18446744073709551615 would turn into -1 and could pass the limits.
  if (field->is_number_unsigned()) {
    auto u = field->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) fieldError(name, "is out of range");
    value = static_cast<std::int64_t>(u);
  } else if (field->is_number_integer()) {
    value = field->get<std::int64_t>();
  } else {
    // Floating-point values end here, even whole ones such as 3.0.
    fieldError(name, "must be an integer");
  }
  // Both limits are allowed values.
  if (value < min || value > max) {
    fieldError(name, "must be between " + std::to_string(min) + " and " + std::to_string(max));
  }
  return value;
}

std::int64_t requireInt(const Json& object, std::string_view name, std::int64_t min,
                        std::int64_t max) {
  auto value = optionalInt(object, name, min, max);
  if (!value) fieldError(name, "is missing");
  return *value;
}

// Integers are accepted too and converted; beyond 2^53 a double may not hold them exactly.
double requireNumber(const Json& object, std::string_view name) {
  const Json& field = requireField(object, name);
  if (!field.is_number()) fieldError(name, "must be a number");
  return field.get<double>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view name) {
  const Json* field = optionalField(object, name);
  if (!field) return std::nullopt;
  if (!field->is_boolean()) fieldError(name, "must be true or false");
  return field->get<bool>();
}

bool requireBool(const Json& object, std::string_view name) {
  auto value = optionalBool(object, name);
  if (!value) fieldError(name, "is missing");
  return *value;
}

std::optional<Json> parseJson(std::string_view text) {
  // The library takes a NUL byte for the end of the input and would accept what came before.
  // No JSON text holds one: inside strings it must be escaped.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parseJsonUniqueKeys(std::string_view text,
                                        std::optional<std::string>* duplicate) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // One key set per open object, innermost last, so {"a":{"a":1}} passes while {"a":1,"a":2}
  // reports "a".
  std::vector<std::unordered_set<std::string>> openObjects;
  std::optional<std::string> repeated;
  Json::parser_callback_t noteKeys = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        openObjects.emplace_back();
        break;
      case Json::parse_event_t::key:
        // Only the first repeated key is kept; parsing goes on, so malformed text later on still
        // counts as a parse failure.
        if (!openObjects.empty() && !openObjects.back().insert(parsed.get<std::string>()).second &&
            !repeated)
          repeated = parsed.get<std::string>();
        break;
      case Json::parse_event_t::object_end:
        if (!openObjects.empty()) openObjects.pop_back();
        break;
      default:
        break;
    }
    // Returning false would make the library discard the element.
    return true;
  };
  Json value = Json::parse(text, noteKeys, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  if (repeated) {
    // Written only for a repeated key, so a caller who passes an empty optional can tell this from
    // malformed text. The pointer may be null.
    if (duplicate) *duplicate = std::move(repeated);
    return std::nullopt;
  }
  return value;
}

// Writes on one line. Invalid UTF-8 in strings becomes the replacement character, where the
// library's default would throw.
std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Scans the text without parsing or recursion, so depth can be checked before a parse. With limit
// 1, "[1]" passes and "[[1]]" fails at its second bracket. Brackets inside strings do not count.
bool nestsWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace quarnel
