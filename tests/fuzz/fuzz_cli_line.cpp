// One request line of quarnel-cli's line mode: parsing, dispatch and every core command.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/line_mode.h"
#include "core/json.h"

namespace {
quarnel::app::Engine& engine() {
  static quarnel::app::Engine instance([] {
    quarnel::app::EngineOptions options;
    options.memoryStore = true;
    return options;
  }());
  return instance;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string answer = quarnel::app::answerLine(engine(), line);
  // Every answer is one JSON object with exactly "ok" or "error", on one line.
  auto parsed = quarnel::parseJson(answer);
  if (!parsed || !parsed->is_object() || parsed->size() != 1 ||
      !(parsed->contains("ok") || parsed->contains("error")) ||
      answer.find('\n') != std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
