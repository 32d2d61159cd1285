// quarnel-cli: the engine's commands from a terminal, JSON in and out.
//
//   quarnel-cli [--data-dir DIR] [--lang uk|en|ru] [--devnet URL] [--device PATH] COMMAND [JSON]
//   quarnel-cli [options]            (one {"cmd": ..., "args": ...} request per line on stdin)

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engine.h"
#include "app/identity.h"
#include "app/language.h"
#include "app/line_mode.h"
#include "core/translate.h"
#include "crypto/secure_buffer.h"
#ifdef QUARNEL_HAVE_HOST_SERVICES
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"
#include "host/services/usb_link.h"
#endif

namespace {

using quarnel::Json;
using quarnel::app::Engine;
using quarnel::app::EngineOptions;

constexpr int kUsageError = 2;

void printHelp(std::ostream& out, const Engine* engine) {
  out << "usage: quarnel-cli [--data-dir DIR] [--lang uk|en|ru] [--devnet URL] [--device PATH]\n"
         "                   COMMAND [JSON]\n"
         "       quarnel-cli --version\n"
         "       quarnel-cli [options]   then one request per line on stdin:\n"
         "                               {\"cmd\": \"COMMAND\", \"args\": {...}}\n"
         "One command prints its JSON answer (exit 0) or its error on stderr (exit 1).\n"
         "Line mode answers each line with {\"ok\": ...} or {\"error\": \"...\"}.\n"
         "Amounts are decimal text, e.g. {\"text\": \"1,5\", \"decimals\": 6}.\n"
         "--device PATH opens that serial port as the signing device (the simulator of\n"
         "tests/device-sim) instead of looking for the board by its USB vendor id.\n";
  if (!engine) return;
  out << "\ncommands:\n";
  for (const auto& command : engine->router().commands()) {
    out << "  " << command.name << " " << command.args << "\n      " << command.help << "\n";
  }
}

int usage(const std::string& message) {
  std::cerr << "quarnel-cli: " << message << "\n(see quarnel-cli --help)\n";
  return kUsageError;
}

int runLines(Engine& engine) {
  std::string line;
  for (;;) {
    auto read = quarnel::app::readLine(std::cin, line);
    if (read == quarnel::app::LineRead::end) break;
    if (read == quarnel::app::LineRead::tooLong) {
      std::cout << quarnel::dumpJson(Json{{"error", "request line too long"}}) << std::endl;
      continue;
    }
    std::cout << quarnel::app::answerLine(engine, line) << std::endl;
    quarnel::crypto::memzero(line.data(), line.size());  // a line may hold a seed phrase
  }
  return 0;
}

int runOne(Engine& engine, const std::string& command, const std::optional<std::string>& argsText) {
  Json args = Json::object();
  if (argsText) {
    auto parsed = quarnel::parseJson(*argsText);
    if (!parsed) {
      std::cerr << "arguments are not valid JSON\n";
      return 1;
    }
    args = std::move(*parsed);
  }
  try {
    Json result = engine.loop().run(engine.call(command, args));
    std::cout << quarnel::dumpJson(result) << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  EngineOptions options;
  std::optional<std::string> devicePath;
  bool help = false;
  bool version = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (!positional.empty()) {
      positional.push_back(arg);
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--data-dir" || arg == "--lang" || arg == "--devnet" || arg == "--device") {
      auto v = value();
      if (!v) return usage(arg + " needs a value");
      if (arg == "--data-dir") options.dataDir = *v;
      if (arg == "--lang") options.lang = *v;
      if (arg == "--devnet") options.devnet = *v;
      if (arg == "--device") devicePath = *v;
    } else if (arg.starts_with("--")) {
      return usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() > 2) return usage("too many arguments");
  if (!options.lang.empty() && !quarnel::isLanguage(options.lang)) {
    return usage("--lang must be uk, en or ru");
  }

#ifdef QUARNEL_HAVE_HOST_SERVICES
  options.makeHttp = [] {
    return std::make_unique<quarnel::host::CurlHttp>(quarnel::host::HttpScope::configured());
  };
  using quarnel::host::UsbLinkService;
  auto usb = devicePath ? std::make_unique<UsbLinkService>(UsbLinkService::DevicePath{*devicePath})
                        : std::make_unique<UsbLinkService>();
  options.deviceLink = std::make_shared<quarnel::host::UsbSerialLink>(std::move(usb));
#else
  if (devicePath) return usage("--device: this build has no serial link");
#endif

  if (version) {
    std::cout << "quarnel-cli " << quarnel::app::kVersion << "\n";
    return 0;
  }
  // The help lists the commands of an engine on a store in memory, so that it works while the
  // window (or another quarnel-cli) holds the data folder's lock.
  if (help) options.memoryStore = true;

  try {
    Engine engine(options);
    if (options.lang.empty()) quarnel::app::loadLanguage(engine.store());
    if (help) {
      printHelp(std::cout, &engine);
      return 0;
    }
    if (positional.empty()) return runLines(engine);
    std::optional<std::string> argsText;
    if (positional.size() == 2) argsText = positional[1];
    return runOne(engine, positional[0], argsText);
  } catch (const std::exception& e) {
    std::cerr << "quarnel-cli: " << e.what() << "\n";
    return 1;
  }
}
