#pragma once
// The command line of the desktop program.

#include <optional>
#include <string>
#include <vector>

namespace quarnel::host {

struct Options {
  std::string dataDir;  // empty: the engine's default
  std::string lang;     // empty: the stored choice
  std::string devnet;   // empty: the real services
  std::string device;   // empty: find the signing device by its USB ids
  bool automation = false;
  long long minuteMs = 0;  // 0: a real minute; with --automation only
  bool help = false;
  bool version = false;
};

/// Parses the arguments after the program name ("--name value" or "--name=value"); throws
/// std::invalid_argument naming the offending argument.
[[nodiscard]] Options parseOptions(const std::vector<std::string>& args);

/// The usage text.
[[nodiscard]] std::string usage();

}  // namespace quarnel::host
