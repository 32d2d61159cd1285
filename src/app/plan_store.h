#pragma once
// The plans under review, kept in the engine: the page and quarnel-cli name a plan by its id, so
// what is signed is what was reviewed.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "chains/transfer_plan.h"

namespace quarnel::app {

/// A reviewed plan with what signing it needs besides the plan itself.
struct StoredPlan {
  TransferPlan plan;
  std::string mode;
  std::string accountId;
};

/// Few plans are ever open at once; the oldest goes when too many pile up.
class PlanStore {
 public:
  static constexpr std::size_t kKept = 32;

  /// Keeps the plan under a new random id (16 hex digits), which it gives.
  [[nodiscard]] std::string add(StoredPlan plan);
  /// The plan of `id`; throws std::invalid_argument when there is none (any more).
  [[nodiscard]] const StoredPlan& get(const std::string& id) const;
  /// Forgets the plan of `id`, if any.
  void drop(const std::string& id);

 private:
  std::map<std::string, StoredPlan> plans_;
  std::vector<std::string> order_;
};

}  // namespace quarnel::app
