/*
 * Holds the wallet's session together: unlocking and locking, the view caches, and the timers that
 * run on the event loop. Two counters let late work notice a change: generation_ moves whenever
 * the caches are emptied, sessionId_ on each unlock and lock. The automatic lock and every
 * periodic job are separate coroutines that sleep, check a shared alive flag and then act. The
 * commands at the end are thin wrappers that call the shell and answer with its state.
 */
#include "app/shell.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "app/state_commands.h"
#include "core/errors.h"
#include "core/translate.h"
#include "wallet/chain_keys.h"
#include "wallet/passwords.h"

namespace quarnel::app {

namespace {

void requireChainKey(std::string_view chain) {
  if (!isChainKey(chain)) throw std::invalid_argument("not a chain key: " + std::string(chain));
}

}  // namespace

// An absent chain and an unknown key both read as null; only the writing methods check the key.
Json BalanceCache::entry(std::string_view chain) const {
  auto it = entries_.find(std::string(chain));
  return it == entries_.end() ? Json() : *it;
}

Json BalanceCache::entries() const {
  return entries_;
}

void BalanceCache::markLoading(std::string_view chain) {
  requireChainKey(chain);
  entries_[std::string(chain)] = "loading";
}

bool BalanceCache::store(std::string_view chain, Json snapshot, int startedUnder, int current) {
  requireChainKey(chain);
  // If a load starts under generation 4 and resetCaches makes it 5 meanwhile, the result is
  // dropped and false returned. The key is checked first, so a bad one throws even for a stale
  // result.
  if (startedUnder != current) return false;
  entries_[std::string(chain)] = std::move(snapshot);
  return true;
}

Shell::Shell(WalletContext context, EventLoop& loop)
    : context_(context), loop_(loop), lastActivity_(loop.now()) {}

// The loops share ownership of the flag, so they can still read it after the shell is gone and
// stop without touching the shell.
Shell::~Shell() {
  *alive_ = false;
}

void Shell::emit(const std::string& event, const Json& payload) const {
  if (sink_) sink_(event, payload);
}

void Shell::resetCaches() {
  ++generation_;
  balances_.clear();
  views_.history = Json::object();
  views_.approvals = nullptr;
  views_.energy = nullptr;
}

Task<void> Shell::unlockApp(crypto::SecretString password) {
  const bool opened = co_await unlockWithPassword(context_, std::move(password));
  // A wrong password leaves here, before the caches, the activity clock or the session id are
  // touched, and no listener runs.
  if (!opened) throw UserError(translate("Невірний пароль"));
  resetCaches();
  // Without this, idle time gathered on the lock screen would count and the next check could lock
  // the wallet again at once.
  noteActivity();
  // Raised before the listeners run, so work they start records the id of the new session.
  ++sessionId_;
  for (const auto& listener : unlockListeners_) listener();
}

Task<void> Shell::lockApp(std::string reason) {
  // Raised before the await, so work that resumes while lockWallet is still running already sees
  // that its session is over.
  ++sessionId_;
  resetCaches();
  co_await lockWallet(context_);
  // The page hears of the lock only after lockWallet has finished; if that throws, no event is
  // sent.
  emit("locked", Json{{"reason", reason}});
}

bool Shell::autoLockDue() const {
  const AppState& state = context_.wallet.state();
  if (!state.unlocked) return false;
  // A profile without the setting locks after 10 minutes. The contains check is needed because
  // operator[] on a const object must not be given a missing key.
  const Json& minutes =
      state.settings.contains("autoLockMin") ? state.settings["autoLockMin"] : Json(10);
  if (!minutes.is_number() || minutes.get<double>() <= 0) return false;
  const double idle = static_cast<double>(loop_.now() - lastActivity_);
  // The comparison is strict: with 10 minutes of 60000 ms, an idle time of exactly 600000 ms is
  // not yet due, 600001 ms is.
  return idle > minutes.get<double>() * static_cast<double>(minuteMs_);
}

void Shell::setMinuteMs(Millis minuteMs) {
  if (minuteMs < 1) throw std::invalid_argument("a minute must last at least 1 ms");
  minuteMs_ = minuteMs;
}

Millis Shell::autoLockCheckMs() const {
  // Multiplying first keeps the integer division exact enough: a 100 ms minute gives 15000 * 100 /
  // 60000 = 25 ms. Below 4 ms the quotient is 0, and the floor of 1 keeps the loop from sleeping
  // for no time at all.
  return std::max<Millis>(1, kAutoLockCheckMs * minuteMs_ / kMinuteMs);
}

Json Shell::periodicList() const {
  Json list = Json::array();
  for (const Periodic& work : periodic_)
    list.push_back(Json{{"name", work.name}, {"periodMs", work.periodMs}});
  return list;
}

void Shell::telegramLinked() const {
  for (const auto& listener : telegramListeners_) listener();
}

void Shell::startTimers() {
  // A second call would start a second set of loops, and each job would then run twice per period.
  if (timersStarted_) return;
  timersStarted_ = true;
  loop_.spawn(autoLockLoop(this, alive_));
  for (const Periodic& work : periodic_) loop_.spawn(periodicLoop(this, alive_, work));
}

void Shell::addPeriodic(std::string name, Millis periodMs, std::function<Task<void>()> tick) {
  Periodic work{std::move(name), periodMs, std::move(tick)};
  // Work added after the start gets its loop here; earlier work gets it in startTimers. The spawn
  // must precede the move below, which empties `work`.
  if (timersStarted_) loop_.spawn(periodicLoop(this, alive_, work));
  periodic_.push_back(std::move(work));
}

Task<void> Shell::periodicLoop(Shell* shell, std::shared_ptr<bool> alive, Periodic work) {
  // Taken while the shell surely exists; after a sleep, shell->loop_ may no longer be readable.
  EventLoop& loop = shell->loop_;
  for (;;) {
    // The sleep starts only after the previous tick has ended, so ticks of one job never overlap
    // and a slow tick delays the next.
    co_await loop.sleep(work.periodMs);
    if (!*alive) co_return;
    if (!shell->context_.wallet.state().unlocked) continue;
    // An exception that left the coroutine would end this job's loop for good.
    try {
      co_await work.tick();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quarnel: %s: %s\n", work.name.c_str(), e.what());
    }
    if (!*alive) co_return;
  }
}

Task<void> Shell::autoLockLoop(Shell* shell, std::shared_ptr<bool> alive) {
  EventLoop& loop = shell->loop_;
  for (;;) {
    co_await loop.sleep(shell->autoLockCheckMs());
    if (!*alive) co_return;
    try {
      if (shell->autoLockDue()) co_await shell->lockApp("idle");
    } catch (const std::exception& e) {
      // The lock reloads the main profile from memory; keep checking whatever happens.
      std::fprintf(stderr, "quarnel: automatic lock: %s\n", e.what());
    }
  }
}

void registerShellCommands(Router& router, Shell& shell) {
  router.add(
      "unlockApp", "{password}",
      "the lock screen: opens the profile whose password it is, with fresh caches; "
      "gives appState",
      [&shell](const Json& args) -> Task<Json> {
        const Json& password = requireField(args, "password");
        if (!password.is_string()) throw std::invalid_argument("field 'password' must be a string");
        co_await shell.unlockApp(crypto::SecretString(password.get_ref<const std::string&>()));
        co_return stateView(shell.wallet());
      });
  router.add("lockApp", "{}",
             "empties the view caches, locks and reloads the main profile; gives appState",
             [&shell](const Json&) -> Task<Json> {
               co_await shell.lockApp("button");
               co_return stateView(shell.wallet());
             });
  router.add("reportActivity", "{}", "the user touched the mouse or keyboard just now",
             [&shell](const Json&) -> Task<Json> {
               shell.noteActivity();
               co_return Json();
             });
  router.add("resetCaches", "{}",
             "a new generation: empties the balance, history, approvals and energy caches",
             [&shell](const Json&) -> Task<Json> {
               shell.resetCaches();
               co_return shell.generation();
             });
  router.add(
      "backgroundWork", "{}",
      "the periodic work that runs while unlocked: [{name, periodMs}], plus the automatic "
      "lock's check",
      [&shell](const Json&) -> Task<Json> {
        Json list = shell.periodicList();
        // The automatic lock has its own loop and is not in periodic_, so its entry is added by
        // hand.
        list.push_back(Json{{"name", "automatic lock"}, {"periodMs", shell.autoLockCheckMs()}});
        co_return list;
      });
  router.add("shellState", "{}", "the generation and the balance cache's entries",
             [&shell](const Json&) -> Task<Json> {
               co_return Json{{"generation", shell.generation()},
                              {"balances", shell.balances().entries()}};
             });
}

}  // namespace quarnel::app
