#pragma once
// The line protocol of quarnel-cli: one request per line, {"cmd": "...", "args": {...}}, and
// one answer per line, {"ok": value} or {"error": "message"}.

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "app/engine.h"

namespace quarnel::app {

/// Longest request line accepted, in bytes.
inline constexpr std::size_t kMaxLineBytes = 1 << 20;

/// The answer line (no line feed) to one request line, run to completion on the engine's loop.
/// Never throws: malformed requests and failed commands both give an error answer.
[[nodiscard]] std::string answerLine(Engine& engine, std::string_view line);

enum class LineRead { line, tooLong, end };

/// Reads one line (without its line feed, and without a carriage return before it) of at most
/// `maxBytes`; a longer line is skipped to its end and reported as tooLong.
[[nodiscard]] LineRead readLine(std::istream& in, std::string& line,
                                std::size_t maxBytes = kMaxLineBytes);

}  // namespace quarnel::app
