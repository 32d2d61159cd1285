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
/// The deepest nesting of lists and objects a request may have, as from the page.
inline constexpr int kMaxRequestDepth = 64;

/// The answer line (no line feed) to one request line, run to completion on the engine's loop.
/// Never throws: malformed requests and failed commands both give an error answer. The request's
/// strings (passwords, phrases) are wiped once it has run.
[[nodiscard]] std::string answerLine(Engine& engine, std::string_view line);

/// The arguments of a one-shot command from their JSON text. Throws std::invalid_argument
/// "arguments are not valid JSON" or "arguments nest deeper than 64 levels".
[[nodiscard]] Json parseArguments(std::string_view text);

enum class LineRead { line, tooLong, end };

/// Reads one line (without its line feed, and without a carriage return before it) of at most
/// `maxBytes`; a longer line is skipped to its end and reported as tooLong.
[[nodiscard]] LineRead readLine(std::istream& in, std::string& line,
                                std::size_t maxBytes = kMaxLineBytes);

}  // namespace quarnel::app
