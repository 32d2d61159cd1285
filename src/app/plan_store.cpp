#include "app/plan_store.h"

#include <algorithm>
#include <stdexcept>

#include "core/errors.h"
#include "core/hex.h"
#include "core/translate.h"
#include "crypto/random.h"

namespace quarnel::app {

std::string PlanStore::add(StoredPlan plan) {
  if (plans_.size() >= kKept) {
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (plans_.at(*it)->state == PlanState::signing) continue;
      plans_.erase(*it);
      order_.erase(it);
      break;
    }
  }
  std::string id = toHex(crypto::randomBytes(8));
  order_.push_back(id);
  plans_.insert_or_assign(id, std::make_shared<StoredPlan>(std::move(plan)));
  return id;
}

std::shared_ptr<StoredPlan> PlanStore::get(const std::string& id) const {
  auto it = plans_.find(id);
  if (it == plans_.end()) throw std::invalid_argument("no plan with this id (prepare it again)");
  return it->second;
}

void PlanStore::drop(const std::string& id) {
  plans_.erase(id);
  order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

std::string lostAnswerMessage(const std::string& txid) {
  return translate(
      "Мережа не відповіла на надсилання, тож транзакція {0} могла вже піти. Перевірте її в "
      "оглядачі, перш ніж пробувати знову.",
      {txid});
}

void refuseUnlessReady(const StoredPlan& stored) {
  switch (stored.state) {
    case PlanState::ready:
      return;
    case PlanState::signing:
      throw UserError(translate("Цю транзакцію вже підписують — дочекайтеся результату"));
    case PlanState::sent:
      throw UserError(translate("Цю транзакцію вже надіслано: {0}", {stored.txid}));
    case PlanState::unknown:
      throw UserError(lostAnswerMessage(stored.txid));
  }
}

}  // namespace quarnel::app
