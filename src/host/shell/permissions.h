#pragma once
// Which bridge commands the page may call. Everything not granted here is refused before it
// reaches a service.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::host {

class PermissionTable {
 public:
  /// Grants `command` of `service`.
  void grant(const std::string& service, const std::string& command);
  /// Whether `command` of `service` is granted.
  [[nodiscard]] bool granted(std::string_view service, std::string_view command) const;
  /// Every grant as "service.command", sorted.
  [[nodiscard]] std::vector<std::string> list() const;

 private:
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
};

/// The page's grants: every engine command under "engine", "opener.open",
/// "clipboard.writeText" and the "notify" commands; with `automation` also the test-only
/// "automation" commands. HTTP, the store and the USB link stay inside the process.
[[nodiscard]] PermissionTable pagePermissions(const std::vector<std::string>& engineCommands,
                                              bool automation);

}  // namespace quarnel::host
