#pragma once
// The Bitcoin APIs of a chain, tried in order with a memory of the one that answered last, so
// that a base that is down costs one failed request and not one per address.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "chains/access.h"
#include "chains/network.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

/// Runs `action(base)` (giving a Task) on the remembered base of `cfg.name` first, then on the
/// other `cfg.apis` in their order; the first base on which it succeeds is remembered and its
/// value given. When every base fails, the last failure is rethrown.
template <class F>
[[nodiscard]] auto withBtcApi(ChainAccess& access, const ChainConfig& cfg, F action)
    -> decltype(action(std::string()));

/// withBtcApi over getJson(base + path).
[[nodiscard]] Task<Json> btcGet(ChainAccess& access, const ChainConfig& cfg, std::string path);

// ---- templates ----

namespace detail {
template <class T>
Task<T> withBtcApiImpl(ChainAccess& access, std::string name, std::vector<std::string> apis,
                       std::function<Task<T>(std::string)> action) {
  std::vector<std::string> order;
  if (auto remembered = access.rememberedBtcBase(name)) {
    for (const auto& base : apis)
      if (base == *remembered) order.push_back(base);
  }
  for (const auto& base : apis)
    if (order.empty() || base != order.front()) order.push_back(base);
  if (order.empty()) throw std::logic_error("Bitcoin chain without APIs");
  std::exception_ptr failure;
  for (const auto& base : order) {
    try {
      T value = co_await action(base);
      access.rememberBtcBase(name, base);
      co_return value;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  std::rethrow_exception(failure);
}
}  // namespace detail

template <class F>
auto withBtcApi(ChainAccess& access, const ChainConfig& cfg, F action)
    -> decltype(action(std::string())) {
  using T = typename decltype(action(std::string()))::value_type;
  return detail::withBtcApiImpl<T>(access, cfg.name, cfg.apis,
                                   std::function<Task<T>(std::string)>(std::move(action)));
}

}  // namespace quarnel
