#pragma once
// Warnings of the host services that nobody else reports: one line on standard error.

#include <string_view>

namespace quarnel::host {

/// Writes "quarnel [tag] message" to standard error; safe from any thread.
void logWarning(std::string_view tag, std::string_view message);

}  // namespace quarnel::host
