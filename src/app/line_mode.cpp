#include "app/line_mode.h"

#include <exception>

namespace quarnel::app {

namespace {

std::string errorLine(std::string_view message) {
  return dumpJson(Json{{"error", std::string(message)}});
}

}  // namespace

std::string answerLine(Engine& engine, std::string_view line) {
  if (line.size() > kMaxLineBytes) return errorLine("request line too long");
  auto request = parseJson(line);
  if (!request) return errorLine("request is not valid JSON");
  if (!request->is_object()) return errorLine("request must be a JSON object");
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) {
    return errorLine("request needs \"cmd\", the command name as a string");
  }
  Json args = Json::object();
  if (auto found = request->find("args"); found != request->end() && !found->is_null()) {
    args = *found;
  }
  try {
    Json result = engine.loop().run(engine.call(cmd->get<std::string>(), args));
    return dumpJson(Json{{"ok", std::move(result)}});
  } catch (const std::exception& e) {
    return errorLine(e.what());
  } catch (...) {
    return errorLine("internal error");
  }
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
