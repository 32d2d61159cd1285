#pragma once
// Turning the bytes of one received device line into text.

#include <string>
#include <string_view>

namespace quarnel::host {

/// A received line: the bytes before the line feed, trailing carriage returns removed, decoded
/// as UTF-8 with every invalid sequence replaced by U+FFFD (one per maximal invalid subpart).
[[nodiscard]] std::string decodeLine(std::string_view bytes);

}  // namespace quarnel::host
