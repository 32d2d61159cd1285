#include "app/router.h"

#include <stdexcept>

#include "crypto/wipe_json.h"

namespace quarnel::app {

namespace {
// Names come from outside; a long one is cut in messages.
std::string quotedName(std::string_view name) {
  constexpr std::size_t kShown = 64;
  if (name.size() <= kShown) return "'" + std::string(name) + "'";
  return "'" + std::string(name.substr(0, kShown)) + "…'";
}
}  // namespace

void Router::add(std::string name, std::string argsDoc, std::string help, Handler handler) {
  if (name.empty()) throw std::logic_error("command without a name");
  if (!handler) throw std::logic_error("command without a handler");
  if (handlers_.count(name)) throw std::logic_error("command added twice: " + name);
  handlers_.emplace(name, std::move(handler));
  commands_.push_back({std::move(name), std::move(argsDoc), std::move(help)});
}

Task<Json> Router::call(std::string_view name, const Json& args) const {
  return invoke(std::string(name), args);
}

// A coroutine of its own so that the name and the arguments live as long as the command runs,
// and failures surface when the task is awaited.
Task<Json> Router::invoke(std::string name, Json args) const {
  crypto::WipeStringsOnExit wipeArgs(args);  // this copy of a password or a phrase
  auto it = handlers_.find(name);
  if (it == handlers_.end()) throw std::invalid_argument("unknown command " + quotedName(name));
  if (!args.is_object()) {
    throw std::invalid_argument("the arguments of " + quotedName(name) + " must be a JSON object");
  }
  co_return co_await it->second(args);
}

bool Router::has(std::string_view name) const {
  return handlers_.count(std::string(name)) != 0;
}

}  // namespace quarnel::app
