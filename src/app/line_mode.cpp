/*
 * Turns one line of JSON text into one engine command, and the result or failure into one line of
 * JSON. Size and nesting are checked on the raw text before it is parsed, and the parsed values
 * are wiped when the call ends.
 */
#include "app/line_mode.h"

#include <exception>
#include <stdexcept>

#include "crypto/wipe_json.h"

namespace quarnel::app {

namespace {

std::string errorLine(std::string_view message) {
  return dumpJson(Json{{"error", std::string(message)}});
}

}  // namespace

std::string answerLine(Engine& engine, std::string_view line) {
  if (line.size() > kMaxLineBytes) return errorLine("request line too long");
  // Before anything copies or walks the value: the JSON library copies recursively.
  if (!nestsWithin(line, kMaxRequestDepth)) return errorLine("request nests deeper than 64 levels");
  auto request = parseJson(line);
  if (!request) return errorLine("request is not valid JSON");
  crypto::WipeStringsOnExit wipeRequest(*request);
  if (!request->is_object()) return errorLine("request must be a JSON object");
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) {
    return errorLine("request needs \"cmd\", the command name as a string");
  }
  Json args = Json::object();
  // Missing and null args both leave the empty object; any other value is handed on as it is.
  if (auto found = request->find("args"); found != request->end() && !found->is_null()) {
    args = std::move(*found);
  }
  // The move above took the arguments out of the request, so wipeRequest no longer reaches them.
  crypto::WipeStringsOnExit wipeArgs(args);
  try {
    Json answer = Json::object();
    crypto::WipeStringsOnExit wipeAnswer(answer);  // revealSeed answers with the phrase
    answer["ok"] = engine.loop().run(engine.call(cmd->get<std::string>(), args));
    return dumpJson(answer);
  } catch (const std::exception& e) {
    return errorLine(e.what());
  } catch (...) {
    return errorLine("internal error");
  }
}

Json parseArguments(std::string_view text) {
  if (!nestsWithin(text, kMaxRequestDepth))
    throw std::invalid_argument("arguments nest deeper than 64 levels");
  auto parsed = parseJson(text);
  if (!parsed) throw std::invalid_argument("arguments are not valid JSON");
  return std::move(*parsed);
}

LineRead readLine(std::istream& in, std::string& line, std::size_t maxBytes) {
  line.clear();
  bool tooLong = false;
  bool any = false;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (!any) return LineRead::end;
      break;
    }
    any = true;
    if (c == '\n') break;
    // Keeps one byte beyond the limit for a possible carriage return. With maxBytes 4, "abcd\r" is
    // held whole and trimmed to 4, while "abcde" stays at 5 and is refused below. Further bytes
    // are read but dropped, so the next call starts on a fresh line.
    if (line.size() < maxBytes + 1) {
      line.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (tooLong || line.size() > maxBytes) {
    line.clear();
    return LineRead::tooLong;
  }
  return LineRead::line;
}

}  // namespace quarnel::app
