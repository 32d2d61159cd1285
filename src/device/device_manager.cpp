/*
 * Shares one device session between callers and runs the key, address and cancel requests over it.
 * Requests that need an answer from the device get their session from connectDevice, which reuses
 * the open one, joins an attempt already under way or makes a new one. cancelPending never
 * connects: it works on the existing session and on a counter that readDeviceXpubs compares across
 * its waits.
 */
#include "device/device_manager.h"

#include <charconv>
#include <exception>
#include <map>

#include "core/translate.h"
#include "crypto/bip32.h"
#include "device/device_error.h"
#include "device/line.h"

namespace quarnel::device {

namespace {

// A private extended key parses too, so it has to be refused separately.
bool isAccountXpub(std::string_view text) {
  auto key = crypto::ExtendedKey::parse(text, crypto::kMainnetVersions);
  return key && !key->isPrivate();
}

// Takes one to eight hex digits, so "1f" gives 31. An "0x" prefix fails the end check, because
// from_chars stops at the x.
std::optional<std::uint32_t> parseFingerprint(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

DeviceXpubs parseXpubResult(std::string_view result) {
  std::map<std::string_view, std::string_view> items;
  for (std::string_view item : splitAt(result, ' ')) {
    auto equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    // The split is at the first "=", so a later one stays in the value: "fp=1a=2" gives "1a=2",
    // which parseFingerprint then refuses.
    items.insert_or_assign(item.substr(0, equals), item.substr(equals + 1));  // the last counts
  }
  auto value = [&](std::string_view key) -> std::string_view {
    auto found = items.find(key);
    return found == items.end() ? std::string_view() : found->second;
  };
  // A missing key and an empty value look the same here, and both are reported as incomplete
  // before any format is checked.
  for (std::string_view key : {"fp", "evm", "tron", "btc", "btcTest"}) {
    if (value(key).empty()) throw protoError(translate("Пристрій дав неповну відповідь"));
  }
  auto fingerprint = parseFingerprint(value("fp"));
  DeviceXpubs xpubs;
  xpubs.xpubs = {std::string(value("evm")), std::string(value("tron")), std::string(value("btc")),
                 std::string(value("btcTest"))};
  if (!fingerprint || !isAccountXpub(xpubs.xpubs.evm) || !isAccountXpub(xpubs.xpubs.tron) ||
      !isAccountXpub(xpubs.xpubs.btc) || !isAccountXpub(xpubs.xpubs.btcTest)) {
    throw protoError(translate("Пристрій відповів незрозуміло"));
  }
  xpubs.fingerprint = *fingerprint;
  return xpubs;
}

Task<std::shared_ptr<DeviceSession>> DeviceManager::connectDevice() {
  if (shared_ && !shared_->closed()) co_return shared_;
  if (connecting_) {
    // Two openings of one serial link would split its lines between two sessions.
    Promise<std::shared_ptr<DeviceSession>> waiter;
    auto outcome = waiter.future();
    connectWaiters_.push_back(waiter);
    co_return co_await std::move(outcome);
  }
  // Set before the first co_await, so a caller that arrives while this one is suspended queues up
  // instead of opening the line again.
  connecting_ = true;
  std::shared_ptr<DeviceSession> session;
  std::exception_ptr failure;
  try {
    session = co_await DeviceSession::open(opener_);
    co_await session->ping();
  } catch (...) {
    // C++ allows no co_await inside a handler, so the exception is kept and the session is closed
    // after the block.
    failure = std::current_exception();
  }
  if (failure && session) co_await session->close();
  if (!failure) shared_ = session;
  connecting_ = false;
  // shared_ and connecting_ are settled and the list is emptied before anyone is woken, so a
  // waiter that calls connectDevice again meets finished state and cannot change the list being
  // walked.
  for (auto& waiter : std::exchange(connectWaiters_, {})) {
    if (failure) {
      waiter.reject(failure);
    } else {
      waiter.resolve(session);
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return session;
}

Task<DeviceXpubs> DeviceManager::readDeviceXpubs() {
  // A snapshot instead of a flag needs no resetting: if it was 3 and cancelPending made it 4
  // during the connection or the ping, XPUB is not sent.
  const std::uint64_t cancellations = cancellations_;
  auto session = co_await connectDevice();
  co_await session->ping();
  if (cancellations != cancellations_) throw makeDeviceError("cancelled");
  std::string result = co_await session->call("XPUB", kXpubTimeout);
  co_return parseXpubResult(result);
}

Task<bool> DeviceManager::cancelPending() {
  // Counted even when the result is false, since a key read may still be connecting with no
  // request waiting on the device.
  ++cancellations_;
  auto session = shared_;
  if (!session || session->closed() || !session->waiting()) co_return false;
  co_await session->call("CANCEL");
  co_return true;
}

Task<std::string> DeviceManager::deviceAddress(std::string path) {
  (void)crypto::parsePath(path);  // nothing but a key path goes onto the device line
  auto session = co_await connectDevice();
  co_return co_await session->call("ADDR " + path, kAddrTimeout);
}

}  // namespace quarnel::device
