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
#include <string_view>
#include <vector>

#include "app/engine.h"
#include "app/language.h"
#include "app/line_mode.h"
#include "core/translate.h"
#include "crypto/process_guard.h"
#include "crypto/secure_buffer.h"
#include "crypto/wipe_json.h"
#ifdef QUARNEL_HAVE_HOST_SERVICES
#include "host/services/curl_http.h"
#include "host/services/http_scope.h"
#include "host/services/usb_link.h"
#endif

namespace {

using quarnel::Json;
using quarnel::app::Engine;
using quarnel::app::EngineOptions;

// Kept apart from 1, which runOne and main return when a command or the engine fails, so a calling
// script can tell a malformed command line from a failed command.
constexpr int kUsageError = 2;

// The command list is read from the engine's router, so it follows whatever commands are
// registered there. With a null engine the text stops after the fixed part.
void printHelp(std::ostream& out, const Engine* engine) {
  out << "usage: quarnel-cli [--data-dir DIR] [--lang uk|en|ru] [--devnet URL] [--device PATH]\n"
         "                   COMMAND [JSON]\n"
         "       quarnel-cli [options]   then one request per line on stdin:\n"
         "                               {\"cmd\": \"COMMAND\", \"args\": {...}}\n"
         "One command prints its JSON answer (exit 0) or its error on stderr (exit 1).\n"
         "Line mode answers each line with {\"ok\": ...} or {\"error\": \"...\"}.\n"
         "\n"
         "Units. Every amount (amount, value, fee, balances) is a whole number of the asset's\n"
         "smallest unit written as decimal text, e.g. {\"amount\": \"150000\"}: satoshi for BTC\n"
         "(8 decimals), wei for ETH and BNB (18), sun for TRX (6), token units for USDT and USDC\n"
         "(the token's decimals: 6 on Ethereum and TRON, 18 on BNB Smart Chain; see chainConfig).\n"
         "parseAmount turns typed text into them: {\"text\": \"1,5\", \"decimals\": 6} gives "
         "\"1500000\".\n"
         "feeRate is satoshi per virtual byte (a number, e.g. 4). usd, amount of setDailyLimit "
         "and\n"
         "other dollar values are plain dollars (a number, e.g. 12.5). Times are milliseconds\n"
         "since the epoch.\n"
         "Names. A wallet is walletId (16 hex digits, see appState), the current wallet when left\n"
         "out; chain is one of btc, eth, bsc, tron; mode is mainnet or testnet (the setting when\n"
         "left out); token is a token of the chain's table, by address or symbol.\n"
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

// Answers requests until the input ends and then returns 0, even when some of the answers were
// errors: in this mode a failure is reported in its own answer line and not in the exit status.
int runLines(Engine& engine) {
  std::string line;
  // Room for the longest line up front: a growing line would leave copies of its start, a
  // password perhaps, in memory it gave back.
  line.reserve(quarnel::app::kMaxLineBytes + 1);
  for (;;) {
    auto read = quarnel::app::readLine(std::cin, line);
    if (read == quarnel::app::LineRead::end) break;
    // An overlong line still gets exactly one answer, so a caller that pairs requests with answers
    // by order stays in step, and the loop goes on with the next request.
    if (read == quarnel::app::LineRead::tooLong) {
      std::cout << quarnel::dumpJson(Json{{"error", "request line too long"}}) << std::endl;
      continue;
    }
    std::string answer = quarnel::app::answerLine(engine, line);
    // std::endl also flushes, which matters when stdout is a pipe: a caller that waits for each
    // answer before sending its next request would otherwise hang.
    std::cout << answer << std::endl;
    // A line may hold a password or a seed phrase, an answer a revealed phrase.
    quarnel::crypto::memzero(line.data(), line.size());
    quarnel::crypto::memzero(answer.data(), answer.size());
  }
  return 0;
}

// Runs a single command and turns its outcome into the exit status. Without argsText the command
// gets an empty JSON object.
int runOne(Engine& engine, const std::string& command, const std::optional<std::string>& argsText) {
  Json args = Json::object();
  Json result;
  // Declared after args and result, so they are destroyed before them: the wiping happens while
  // both values still exist, on the normal return as well as after an exception.
  quarnel::crypto::WipeStringsOnExit wipeArgs(args), wipeResult(result);
  try {
    if (argsText) args = quarnel::app::parseArguments(*argsText);
    // engine.call gives a task that the loop drives to its end; an exception from the command
    // surfaces here and reaches the catch below, as one from parsing the arguments does.
    result = engine.loop().run(engine.call(command, args));
    std::string text = quarnel::dumpJson(result);
    std::cout << text << std::endl;
    quarnel::crypto::memzero(text.data(), text.size());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Done before the arguments are read, because they may already hold secrets. A failure only
  // warns and the program carries on.
  if (!quarnel::crypto::keepSecretsOutOfCoreDumps())
    std::cerr << "quarnel-cli: warning: core files could not be turned off\n";
  EngineOptions options;
  std::optional<std::string> devicePath;
  bool help = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];  // no copy: the JSON argument may hold a password
    // Takes the argument after the current option and moves i past it, so the loop does not see it
    // again as an option or command. Gives nothing when the option is the last argument.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    // The first word that is not an option is the command, and everything after it is positional,
    // even text starting with "--". Options must therefore come first: "COMMAND --lang en" counts
    // as three positionals and is refused below.
    if (!positional.empty()) {
      // The copy must come before the wipe, since arg is a view of argv[i] itself and reads as
      // zeros afterwards.
      positional.emplace_back(arg);
      // Out of the process's command line, which other processes can read.
      quarnel::crypto::memzero(argv[i], arg.size());
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--data-dir" || arg == "--lang" || arg == "--devnet" || arg == "--device") {
      auto v = value();
      // Only --data-dir refuses an empty value here. An empty --lang passes and is later treated
      // as if the option had not been given.
      if (!v || (arg == "--data-dir" && v->empty()))
        return usage(std::string(arg) + " needs a value");
      if (arg == "--data-dir") options.dataDir = *v;
      if (arg == "--lang") options.lang = *v;
      if (arg == "--devnet") options.devnet = *v;
      if (arg == "--device") devicePath = *v;
    } else if (arg.starts_with("--")) {
      return usage("unknown option " + std::string(arg));
    } else {
      positional.emplace_back(arg);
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
  // Refused rather than ignored, so nobody believes that a chosen port is in use.
  if (devicePath) return usage("--device: this build has no serial link");
#endif

  try {
    Engine engine(options);
    // The language kept in the store applies only when --lang gave none, so the option wins over
    // the saved setting.
    if (options.lang.empty()) quarnel::app::loadLanguage(engine.store());
    // Help waits until the engine exists because the command list comes from it. It also takes
    // precedence over a command given after it, which is then not run.
    if (help) {
      printHelp(std::cout, &engine);
      return 0;
    }
    if (positional.empty()) return runLines(engine);
    std::optional<std::string> argsText;
    if (positional.size() == 2) argsText = std::move(positional[1]);
    // The status is held in a variable so that the argument text can be wiped before returning.
    // runOne turns standard exceptions into a status, so the wipe is reached after a failed
    // command too.
    int code = runOne(engine, positional[0], argsText);
    if (argsText) quarnel::crypto::memzero(argsText->data(), argsText->size());
    return code;
  } catch (const std::exception& e) {
    std::cerr << "quarnel-cli: " << e.what() << "\n";
    return 1;
  }
}
