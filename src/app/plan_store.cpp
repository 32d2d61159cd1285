/*
 * Keeps plans in a map under random ids, with the same ids in a vector in the order they were
 * added. Both must change together, so that the front of order_ names a plan the map still holds.
 */
#include "app/plan_store.h"

#include <algorithm>
#include <stdexcept>

#include "core/hex.h"
#include "crypto/random.h"

namespace quarnel::app {

std::string PlanStore::add(StoredPlan plan) {
  if (plans_.size() >= kKept) {
    plans_.erase(order_.front());
    order_.erase(order_.begin());
  }
  std::string id = toHex(crypto::randomBytes(8));
  order_.push_back(id);
  plans_.insert_or_assign(id, std::move(plan));
  return id;
}

const StoredPlan& PlanStore::get(const std::string& id) const {
  auto it = plans_.find(id);
  if (it == plans_.end()) throw std::invalid_argument("no plan with this id (prepare it again)");
  return it->second;
}

void PlanStore::drop(const std::string& id) {
  plans_.erase(id);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

}  // namespace quarnel::app
