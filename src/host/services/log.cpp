/*
 * Builds the whole line first and writes it under one lock, so warnings from several threads do
 * not interleave.
 */
#include "host/services/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quarnel::host {

void logWarning(std::string_view tag, std::string_view message) {
  static std::mutex mutex;
  std::string line = "quarnel [" + std::string(tag) + "] " + std::string(message) + "\n";
  std::lock_guard lock(mutex);
  std::fputs(line.c_str(), stderr);
}

}  // namespace quarnel::host
