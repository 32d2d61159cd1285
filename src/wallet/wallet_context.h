#pragma once
// What the password, account, duress and limit operations work on.

#include "wallet/kdf_pool.h"
#include "wallet/operation_queue.h"
#include "wallet/state.h"

namespace quarnel {

struct WalletContext {
  WalletState& wallet;    ///< the open profile and the store behind it
  KdfPool& kdf;           ///< where every scrypt derivation runs
  OperationQueue& queue;  ///< runs the operations that change the wallet one at a time
};

}  // namespace quarnel
