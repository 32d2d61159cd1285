/*
 * Keeps a table from service to command names that starts empty, so whatever pagePermissions does
 * not add is not granted. Names must match exactly; there are no wildcards.
 */
#include "host/shell/permissions.h"

namespace quarnel::host {

void PermissionTable::grant(const std::string& service, const std::string& command) {
  grants_[service].insert(command);
}

// Uses find, since operator[] would add an entry for each unknown service asked about. The
// transparent std::less<> compares string views without building strings.
bool PermissionTable::granted(std::string_view service, std::string_view command) const {
  auto it = grants_.find(service);
  return it != grants_.end() && it->second.find(command) != it->second.end();
}

std::vector<std::string> PermissionTable::list() const {
  std::vector<std::string> out;
  for (const auto& [service, commands] : grants_)
    for (const auto& command : commands) out.push_back(service + "." + command);
  return out;
}

PermissionTable pagePermissions(const std::vector<std::string>& engineCommands, bool automation) {
  PermissionTable table;
  for (const auto& command : engineCommands) table.grant("engine", command);
  table.grant("opener", "open");
  table.grant("clipboard", "writeText");
  table.grant("notify", "permissionGranted");
  table.grant("notify", "requestPermission");
  table.grant("notify", "show");
  table.grant("printer", "print");
  // Besides the automation commands this adds printToFile; in a normal run the page is granted
  // print alone.
  if (automation) {
    table.grant("automation", "openedUrls");
    table.grant("automation", "notifications");
    table.grant("automation", "startInfo");
    table.grant("automation", "emit");
    table.grant("printer", "printToFile");
  }
  return table;
}

}  // namespace quarnel::host
