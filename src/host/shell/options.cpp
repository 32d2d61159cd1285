/*
 * Turns the argument list into Options in one pass from left to right, then checks the one rule
 * that spans two options. A repeated option keeps its last value, and the first bad argument ends
 * the parsing with an exception.
 */
#include "host/shell/options.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace quarnel::host {

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    // Splits at the first '=', so "--devnet=a=b" gives the value "a=b".
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // Moves i past a separate value, so a branch may call it only once. The next argument is taken
    // whatever it looks like: "--lang --version" sets lang to "--version".
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
      return args[++i];
    };
    auto flag = [&](bool& target) {
      if (inlineValue) throw std::invalid_argument(name + " takes no value");
      target = true;
    };
    if (name == "--data-dir") {
      options.dataDir = value();
      // An empty dataDir stands for the default folder, so "--data-dir=" is refused instead of
      // quietly selecting it.
      if (options.dataDir.empty()) throw std::invalid_argument("--data-dir needs a value");
    } else if (name == "--lang") {
      options.lang = value();
    } else if (name == "--devnet") {
      options.devnet = value();
    } else if (name == "--device") {
      options.device = value();
    } else if (name == "--automation") {
      flag(options.automation);
    } else if (name == "--idle-minute-ms") {
      const std::string text = value();
      std::size_t used = 0;
      long long ms = 0;
      try {
        ms = std::stoll(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // "50ms" stops the conversion after 2 of 4 characters and fails the first test. Empty text
      // passes that one, as 0 equals 0, but leaves ms at 0 and fails the second.
      if (used != text.size() || ms < 1 || ms > 60000)
        throw std::invalid_argument("--idle-minute-ms needs a whole number from 1 to 60000");
      options.minuteMs = ms;
    } else if (name == "--help" || name == "-h") {
      flag(options.help);
    } else if (name == "--version") {
      flag(options.version);
    } else {
      // Quotes args[i] because name may have lost its "=value" part; i has not moved yet in this
      // branch.
      throw std::invalid_argument("unknown argument: " + args[i]);
    }
  }
  // A shortened automatic lock is for windows under test only.
  if (options.minuteMs != 0 && !options.automation)
    throw std::invalid_argument("--idle-minute-ms needs --automation");
  return options;
}

std::string usage() {
  return "usage: quarnel [options]\n"
         "  --data-dir DIR   keep the wallet's files in DIR\n"
         "  --lang CODE      interface language: uk, en or ru\n"
         "  --devnet URL     use the local stand-ins of the outside services at URL\n"
         "  --device PATH    the signing device's serial port\n"
         "  --automation     allow WebDriver to control the window (tests only)\n"
         "  --idle-minute-ms MS  with --automation: a minute of the automatic lock lasts MS\n"
         "  --version        print the version\n";
}

}  // namespace quarnel::host
