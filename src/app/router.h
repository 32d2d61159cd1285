#pragma once
// The engine's commands: every one takes one JSON object of named arguments and answers JSON.
// The page, quarnel-cli and the tests all reach the engine through here.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/task.h"

namespace quarnel::app {

struct CommandInfo {
  std::string name;
  std::string args;  ///< the arguments, for help texts: "{text, decimals}"
  std::string help;  ///< one line on what it does
};

using Handler = std::function<Task<Json>(const Json& args)>;

class Router {
 public:
  /// Adds a command; throws std::logic_error when `name` is already taken or empty.
  void add(std::string name, std::string argsDoc, std::string help, Handler handler);
  /// Runs the command `name` with a copy of `args` (a JSON object); the task throws
  /// std::invalid_argument for an unknown command or arguments that are no object; the
  /// handler's own errors pass through.
  [[nodiscard]] Task<Json> call(std::string_view name, const Json& args) const;
  /// Whether a command of that name exists.
  [[nodiscard]] bool has(std::string_view name) const;
  /// The commands in the order they were added.
  [[nodiscard]] const std::vector<CommandInfo>& commands() const { return commands_; }

 private:
  [[nodiscard]] Task<Json> invoke(std::string name, Json args) const;

  std::vector<CommandInfo> commands_;
  std::unordered_map<std::string, Handler> handlers_;
};

}  // namespace quarnel::app
