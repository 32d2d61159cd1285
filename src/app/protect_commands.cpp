/*
 * Exposes the address-poisoning checks and the history loader as commands. Some compare addresses
 * or mark records passed in by the caller; the others let a shared HistoryLoader supply known
 * addresses and history for a wallet of the open profile. "checkRecipient" joins the two, filling
 * in from the loader whichever list the caller left out. Commands that look up a wallet need an
 * unlocked profile, while the pure comparisons work without one.
 */
#include "app/protect_commands.h"

#include <stdexcept>

#include "app/engine.h"
#include "app/state_commands.h"
#include "wallet/chain_keys.h"

namespace quarnel::app {

namespace {

// The profile's account named by `walletId`, or the current one.
const Json& accountOf(const Json& args, const WalletState& wallet) {
  // The result is a reference into the wallet's state, so it must be copied before a co_await,
  // during which the accounts could change.
  requireUnlocked(wallet);
  if (auto id = optionalString(args, "walletId")) {
    // The id is compared as JSON, so an account without one yields null and cannot match. An
    // unknown id is an error and does not fall back to the current wallet.
    for (const Json& account : wallet.state().accounts)
      if (account.is_object() && account.value("id", Json()) == *id) return account;
    throw std::invalid_argument("field 'walletId' names no wallet of this profile");
  }
  const Json* current = wallet.currentAccount();
  if (!current) throw std::invalid_argument("the open profile has no wallet");
  return *current;
}

// An unknown key is refused here, before the loader looks anything up under it.
std::string chainOf(const Json& args) {
  std::string chain = requireString(args, "chain");
  if (!isChainKey(chain))
    throw std::invalid_argument("field 'chain' must be btc, eth, bsc or tron");
  return chain;
}

// A text argument that may also be absent or null, as an address that was never typed.
std::string addressArg(const Json& args, std::string_view name) {
  // Absent and null both become an empty text, so a form with an empty address field can still
  // call the checks without an error.
  return optionalString(args, name).value_or("");
}

std::vector<HistoryRecord> recordsArg(const Json& args, std::string_view name) {
  const Json& list = requireField(args, name);
  if (!list.is_array())
    throw std::invalid_argument("field '" + std::string(name) + "' must be a list");
  // The records keep the order of the list, so record i stands for item i; "annotateHistory"
  // relies on this when it writes its warnings back.
  std::vector<HistoryRecord> records;
  records.reserve(list.size());
  for (const Json& item : list) records.push_back(historyRecordFromJson(item, name));
  return records;
}

Json knownListJson(const std::vector<KnownAddress>& known) {
  Json out = Json::array();
  for (const KnownAddress& entry : known) out.push_back(knownAddressJson(entry));
  return out;
}

}  // namespace

std::shared_ptr<HistoryLoader> registerProtectCommands(Router& router, Engine& engine) {
  // The handlers that use the loader each hold a share of it, so it stays alive while they are
  // registered. The shell, wallet and chains it works over belong to the engine, which must live
  // longer.
  auto loader = std::make_shared<HistoryLoader>(engine.shell(), engine.wallet(), engine.chains());
  WalletState& wallet = engine.wallet();

  router.add("sameAddress", "{a, b}", "whether two addresses are the same address",
             [](const Json& args) -> Task<Json> {
               co_return sameAddress(addressArg(args, "a"), addressArg(args, "b"));
             });
  router.add(
      "lookalikeKey", "{address}", "the part of an address the look-alike rule compares",
      [](const Json& args) -> Task<Json> { co_return lookalikeKey(addressArg(args, "address")); });
  router.add("isLookalike", "{reference, candidate}",
             "whether the candidate begins and ends like the reference but is another address",
             [](const Json& args) -> Task<Json> {
               co_return isLookalike(addressArg(args, "reference"), addressArg(args, "candidate"));
             });
  router.add("knownAddressesFor", "{chain, walletId?}",
             "the address book, the sent log of the current mode and the wallet's own addresses "
             "of the chain's family, as [{address, label}]",
             [&wallet, loader](const Json& args) -> Task<Json> {
               const std::string chain = chainOf(args);
               co_return knownListJson(
                   loader->knownAddresses(accountOf(args, wallet), wallet.mode(), chain));
             });
  router.add("annotateHistory", "{records, known}",
             "the records with the warning each suspicious one earns, otherwise unchanged",
             [](const Json& args) -> Task<Json> {
               std::vector<HistoryRecord> records = recordsArg(args, "records");
               // Parsed records are used for the analysis alone. The answer starts from the
               // caller's own JSON, so fields that HistoryRecord does not carry are not lost.
               annotateHistory(records,
                               knownAddressesFromJson(requireField(args, "known"), "known"));
               // The records as they came, with the warnings set.
               Json out = requireField(args, "records");
               // Indices line up because both lists come from the same field. If record 2 of 5
               // earns a warning, only out[2] is changed; a record without one keeps its item as
               // it came.
               for (std::size_t i = 0; i < records.size(); ++i)
                 if (records[i].warning) out[i]["warning"] = *records[i].warning;
               co_return out;
             });
  router.add("checkRecipient", "{recipient, chain?, known?, history?, walletId?}",
             "{known, lookalike, fromPoison, firstTime} of a recipient; without `known` and "
             "`history` the chain's known addresses and cached history of the wallet are used",
             [&wallet, loader](const Json& args) -> Task<Json> {
               const std::string recipient = addressArg(args, "recipient");
               const Json* known = optionalField(args, "known");
               const Json* history = optionalField(args, "history");
               std::vector<KnownAddress> knownList;
               std::vector<HistoryRecord> records;
               // Chain and wallet are needed only when a list has to be looked up. With both lists
               // given, the check runs without a chain argument and without an unlocked profile.
               if (!known || !history) {
                 const std::string chain = chainOf(args);
                 const Json& account = accountOf(args, wallet);
                 if (!known) knownList = loader->knownAddresses(account, wallet.mode(), chain);
                 // This takes the history already cached and loads nothing, so the check answers
                 // at once and judges by what has been loaded so far.
                 if (!history) records = loader->cachedRecords(account, wallet.mode(), chain);
               }
               if (known) knownList = knownAddressesFromJson(*known, "known");
               if (history) records = recordsArg(args, "history");
               co_return recipientCheckJson(checkRecipient(recipient, knownList, records));
             });
  router.add("loadHistory", "{chain, force?, walletId?}",
             "the chain's history marked by the poisoning analysis: {chain, walletId, mode, "
             "items, at, error?}, reused for 60000 ms unless forced",
             [&wallet, loader](const Json& args) -> Task<Json> {
               std::string chain = chainOf(args);
               const bool force = optionalBool(args, "force").value_or(false);
               // The account is copied, not referenced, because the load suspends and the profile
               // may be locked or changed before it finishes. The mode is likewise read when the
               // load starts.
               Json account = accountOf(args, wallet);
               co_return co_await loader->load(std::move(account), wallet.mode(), std::move(chain),
                                               force);
             });
  // Gives the cache as it stands, without starting a load.
  router.add("historyCache", "{}",
             "the history entries kept for the screens: {chain: entry or \"loading\"}",
             [&engine](const Json&) -> Task<Json> { co_return engine.shell().views().history; });
  return loader;
}

}  // namespace quarnel::app
