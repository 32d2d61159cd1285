/*
 * Loads a named JSON file from the source tree and returns it parsed, by value; a file that cannot
 * be opened or parsed throws, which fails the calling test.
 */
#pragma once
// Reading the published test vectors in tests/vectors/.

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarnel::crypto::test {

inline nlohmann::json readVectors(const std::string& name) {
  const std::string path = std::string(QUARNEL_SOURCE_DIR) + "/tests/vectors/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

}  // namespace quarnel::crypto::test
