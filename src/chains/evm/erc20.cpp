/*
 * Builds ERC-20 call data by joining a selector with fixed 32-byte words in the order of the
 * function's parameters: transfer and approve take 4 + 32 + 32 = 68 bytes, balanceOf 36.
 */
#include "chains/evm/erc20.h"

#include "chains/big_endian.h"

namespace quarnel::evm {

Bytes addressWord(const Address20& address) {
  Bytes word(12, 0);
  word.insert(word.end(), address.begin(), address.end());
  return word;
}

Bytes uintWord(const Amount& value) {
  return toBigEndian(value, 32);
}

Bytes erc20Transfer(const Address20& to, const Amount& amount) {
  return concat({kTransferSelector, addressWord(to), uintWord(amount)});
}

Bytes erc20Approve(const Address20& spender, const Amount& amount) {
  return concat({kApproveSelector, addressWord(spender), uintWord(amount)});
}

Bytes erc20BalanceOf(const Address20& owner) {
  return concat({kBalanceOfSelector, addressWord(owner)});
}

}  // namespace quarnel::evm
