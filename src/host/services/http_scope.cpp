#include "host/services/http_scope.h"

namespace quarnel::host {
namespace {

bool matches(const AllowRule& rule, const Url& url) {
  if (url.scheme != rule.scheme) return false;
  // Plain http carries no protection on the way, so only this machine may be reached by it.
  if (url.scheme != "https" && !isLoopbackHost(url.host)) return false;
  if (url.port != (rule.port == 0 ? url.defaultPort() : rule.port)) return false;
  // A sub-domain wild card needs at least one label in front: never the bare domain.
  bool hostMatches = rule.anySubdomain ? url.host.size() > rule.host.size() + 1 &&
                                             url.host.ends_with(rule.host) &&
                                             url.host[url.host.size() - rule.host.size() - 1] == '.'
                                       : url.host == rule.host;
  return hostMatches && !rule.host.empty() && url.path.starts_with(rule.pathPrefix);
}

}  // namespace

std::string scopeRefusal(std::string_view url) {
  return "url not allowed on the configured scope: " + std::string(url);
}

HttpScope::HttpScope(std::vector<AllowRule> rules) : rules_(std::move(rules)) {}

HttpScope HttpScope::configured() {
  return HttpScope(httpAllowList());
}

bool HttpScope::admits(const Url& url) const {
  for (const auto& rule : rules_)
    if (matches(rule, url)) return true;
  return false;
}

std::optional<Url> HttpScope::admit(std::string_view url) const {
  auto parsed = parseUrl(url);
  if (!parsed || !admits(*parsed)) return std::nullopt;
  return parsed;
}

}  // namespace quarnel::host
