#pragma once
// JSON values keep their field order, so stored records are written back as they were read.
// The field readers raise std::invalid_argument with the field's name when a value is missing
// or of the wrong kind: these arrive from the page, a file or a peer, never trust them.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

using Json = nlohmann::ordered_json;

/// The member `name` of the object `object`; throws when `object` is no object or lacks it.
[[nodiscard]] const Json& requireField(const Json& object, std::string_view name);
/// The member `name`, or null when `object` lacks it or it is null; throws when no object.
[[nodiscard]] const Json* optionalField(const Json& object, std::string_view name);

/// The string member `name`; throws when missing or not a string.
[[nodiscard]] std::string requireString(const Json& object, std::string_view name);
/// The string member `name`, nothing when missing or null; throws when of another kind.
[[nodiscard]] std::optional<std::string> optionalString(const Json& object, std::string_view name);

/// The integer member `name` within [min, max]; throws when missing, not an integer (1.5,
/// "1", true) or out of range.
[[nodiscard]] std::int64_t requireInt(const Json& object, std::string_view name,
                                      std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX);
/// As requireInt, nothing when missing or null.
[[nodiscard]] std::optional<std::int64_t> optionalInt(const Json& object, std::string_view name,
                                                      std::int64_t min = INT64_MIN,
                                                      std::int64_t max = INT64_MAX);

/// The number member `name` (integer or not) as a double; throws when missing or no number.
[[nodiscard]] double requireNumber(const Json& object, std::string_view name);

/// The boolean member `name`; throws when missing or not a boolean.
[[nodiscard]] bool requireBool(const Json& object, std::string_view name);
/// The boolean member `name`, nothing when missing or null; throws when of another kind.
[[nodiscard]] std::optional<bool> optionalBool(const Json& object, std::string_view name);

/// Parses JSON text; nothing when it is not exactly one well-formed JSON value (invalid UTF-8
/// and a NUL byte anywhere included).
[[nodiscard]] std::optional<Json> parseJson(std::string_view text);
/// As parseJson, and nothing when an object anywhere in it names a key twice (the library would
/// keep the last value silently); `duplicate`, when given, then receives the first such key.
[[nodiscard]] std::optional<Json> parseJsonUniqueKeys(
    std::string_view text, std::optional<std::string>* duplicate = nullptr);

/// Whether the text nests lists and objects no deeper than `limit`, looking past strings. Deeply
/// nested input would overflow the stack in the JSON library's recursive copies; check outside
/// text with this before parsing it.
[[nodiscard]] bool nestsWithin(std::string_view text, int limit);

/// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
[[nodiscard]] std::string dumpJson(const Json& value);

}  // namespace quarnel
