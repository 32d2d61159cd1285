// One request line of quarnel-cli's line mode: parsing, dispatch and every core command.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// libFuzzer's default limit of 4096 bytes cannot reach the nesting check (a request nested 5000
// deep is longer), so runs without their own -max_len take up to 64 KiB.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char maxLen[] = "-max_len=65536";
  args.assign(*argv, *argv + *argc);
  for (char* arg : args) {
    if (std::string_view(arg).starts_with("-max_len=")) return 0;
  }
  args.insert(args.begin() + 1, maxLen);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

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
