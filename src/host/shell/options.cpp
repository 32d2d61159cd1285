#include "host/shell/options.h"

#include <stdexcept>

namespace quarnel::host {

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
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
      if (options.dataDir.empty()) throw std::invalid_argument("--data-dir needs a value");
    } else if (name == "--lang") {
      options.lang = value();
    } else if (name == "--devnet") {
      options.devnet = value();
    } else if (name == "--device") {
      options.device = value();
    } else if (name == "--automation") {
      flag(options.automation);
    } else if (name == "--help" || name == "-h") {
      flag(options.help);
    } else if (name == "--version") {
      flag(options.version);
    } else {
      throw std::invalid_argument("unknown argument: " + args[i]);
    }
  }
  return options;
}

std::string usage() {
  return "usage: quarnel [options]\n"
         "  --data-dir DIR   keep the wallet's files in DIR\n"
         "  --lang CODE      interface language: uk, en or ru\n"
         "  --devnet URL     use the local stand-ins of the outside services at URL\n"
         "  --device PATH    the signing device's serial port\n"
         "  --automation     allow WebDriver to control the window (tests only)\n"
         "  --version        print the version\n";
}

}  // namespace quarnel::host
