#pragma once
// The error a user reads. Internal invariant failures use std::logic_error / std::runtime_error
// with short English texts instead.

#include <stdexcept>
#include <string>

namespace quarnel {

/// A failure shown to the user; its message is already translated and final.
struct UserError : std::runtime_error {
  explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quarnel
