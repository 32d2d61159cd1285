/*
 * Compares a fresh look at a chain with what the `watch` record remembers and stores the result
 * back in it. recordOwn fills `own`, which both comparisons consult through isOwnTransaction and
 * ownedRecently, so a broadcast has to be recorded before the look that finds it, or it is alarmed
 * as a stranger's. compareHistory works on `seen` and `floor`, compareApprovals on `appr`. Both
 * judge the records against the old memory first and replace that memory afterwards. A field of
 * the wrong JSON type is read as absent, so a damaged record starts a new baseline instead of
 * throwing.
 */
#include "protect/monitor.h"

#include <algorithm>
#include <cctype>

#include "protect/poisoning.h"

namespace quarnel {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `record[name]` adds a null when the field is absent, and the type check turns that null, or a
// value of another type, into an empty object. The reference points into `record`.
Json& objectField(Json& record, const char* name) {
  Json& field = record[name];
  if (!field.is_object()) field = Json::object();
  return field;
}

Json& listField(Json& record, const char* name) {
  Json& field = record[name];
  if (!field.is_array()) field = Json::array();
  return field;
}

std::vector<std::string> textList(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// The chain key an approval key begins with.
std::string chainOfKey(const std::string& key) {
  // Without a colon find gives npos, and substr then returns the whole key.
  return key.substr(0, key.find(':'));
}

}  // namespace

std::string seenKey(std::string_view walletId, std::string_view mode, std::string_view chain) {
  return std::string(walletId) + ":" + std::string(mode) + ":" + std::string(chain);
}

std::string approvalsKey(std::string_view walletId, std::string_view mode) {
  return std::string(walletId) + ":" + std::string(mode);
}

void recordOwn(Json& watch, std::string_view chain, std::string_view txid, Millis now) {
  Json& own = listField(watch, "own");
  own.push_back(Json{{"id", lower(txid)}, {"t", now}, {"chain", std::string(chain)}});
  // New entries go to the back, so the front holds the oldest: at 501 entries exactly one is
  // erased there.
  if (own.size() > kMaxOwnTransactions)
    own.erase(own.begin(),
              own.begin() + static_cast<std::ptrdiff_t>(own.size() - kMaxOwnTransactions));
}

bool isOwnTransaction(const Json& watch, std::string_view txid) {
  auto own = watch.find("own");
  if (own == watch.end() || !own->is_array()) return false;
  const std::string id = lower(txid);
  // The is_object test must come first, because value() throws on other types. The stored id is
  // lowered again, so an entry written in mixed case still matches.
  return std::any_of(own->begin(), own->end(), [&](const Json& entry) {
    return entry.is_object() && entry.value("id", Json()).is_string() &&
           lower(entry["id"].get<std::string>()) == id;
  });
}

bool ownedRecently(const Json& watch, std::string_view chain, Millis now) {
  auto own = watch.find("own");
  if (own == watch.end() || !own->is_array()) return false;
  return std::any_of(own->begin(), own->end(), [&](const Json& entry) {
    if (!entry.is_object()) return false;
    const Json t = entry.value("t", Json());
    const Json c = entry.value("chain", Json());
    // The limit is strict: an entry 3599999 ms old still counts, one of 3600000 ms does not.
    return t.is_number_integer() && c.is_string() && now - t.get<Millis>() < kOwnApprovalGraceMs &&
           sameChainFamily(c.get<std::string>(), chain);
  });
}

HistoryComparison compareHistory(Json& watch, const std::string& key,
                                 const std::vector<HistoryRecord>& records) {
  HistoryComparison out;
  // Both fields exist before either is held: adding a field to the record moves the others.
  (void)objectField(watch, "seen");
  (void)objectField(watch, "floor");
  Json& seen = watch["seen"];
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const HistoryRecord& record : records) ids.push_back(lower(record.txid));

  // A look longer than the memory: the ids that do not fit are remembered by their newest time.
  Json& floors = watch["floor"];
  std::optional<Millis> floor;
  if (auto it = floors.find(key); it != floors.end() && it->is_number_integer())
    floor = it->get<Millis>();
  // Raises the floor to the newest time beyond the first 300 records and never lowers it. With 302
  // records whose last two have times 50 and 70, the floor becomes 70, unless it was already 70 or
  // more.
  auto noteFloor = [&] {
    if (records.size() <= kMaxSeenIds) return;
    Millis newestCut = records[kMaxSeenIds].time;
    for (std::size_t i = kMaxSeenIds; i < records.size(); ++i)
      newestCut = std::max(newestCut, records[i].time);
    if (floor && newestCut <= *floor) return;
    floors[key] = newestCut;
    out.changed = true;
  };

  auto entry = seen.find(key);
  if (entry == seen.end() || !entry->is_array()) {
    Json baseline = Json::array();
    for (std::size_t i = 0; i < ids.size() && i < kMaxSeenIds; ++i) baseline.push_back(ids[i]);
    seen[key] = std::move(baseline);
    noteFloor();
    out.baseline = true;
    out.changed = true;
    return out;
  }

  std::vector<std::string> before = textList(*entry);
  std::set<std::string> known(before.begin(), before.end());
  for (std::size_t i = 0; i < records.size(); ++i) {
    // insert both tests and adds, so an id repeated within one look is judged once, at its first
    // index.
    if (!known.insert(ids[i]).second) continue;
    out.changed = true;
    const HistoryRecord& record = records[i];
    if (record.dir == "in" || record.failed || isOwnTransaction(watch, ids[i])) continue;
    // With a floor of 70, an unseen record of time 70 is silent and one of time 71 is alarmed.
    // Without this, ids that did not fit into the memory would be alarmed again at the next look.
    if (floor && !record.pending && record.time <= *floor) continue;
    out.alarms.push_back(i);
  }
  // The ids of this look go in first and older ones fill the room left. If 38 of 40 current ids
  // were among 300 remembered, 260 of the other 262 fit and the last two drop out.
  Json next = Json::array();
  std::set<std::string> placed;
  for (const std::string& id : ids) {
    if (next.size() >= kMaxSeenIds) break;
    if (placed.insert(id).second) next.push_back(id);
  }
  for (const std::string& id : before) {
    if (next.size() >= kMaxSeenIds) break;
    if (placed.insert(id).second) next.push_back(id);
  }
  if (next != *entry) out.changed = true;
  seen[key] = std::move(next);
  noteFloor();
  return out;
}

std::vector<std::size_t> compareApprovals(Json& watch, const std::string& key,
                                          const std::vector<ApprovalRecord>& records,
                                          const std::set<std::string>& incomplete, Millis now) {
  std::vector<std::size_t> alarms;
  Json& appr = objectField(watch, "appr");
  std::vector<std::string> current;
  current.reserve(records.size());
  for (const ApprovalRecord& record : records) current.push_back(approvalKey(record));

  auto entry = appr.find(key);
  std::vector<std::string> before;
  if (entry != appr.end() && entry->is_array()) {
    before = textList(*entry);
    std::set<std::string> known(before.begin(), before.end());
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (!known.insert(current[i]).second) continue;
      // The key is still stored below, so an approval excused here stays silent after the grace
      // time has passed.
      if (ownedRecently(watch, records[i].chain, now)) continue;
      alarms.push_back(i);
    }
  }
  Json next = Json::array();
  std::set<std::string> placed;
  for (const std::string& k : current)
    if (placed.insert(k).second) next.push_back(k);
  // Keys of completely read chains are kept only if this look shows them, so an approval that was
  // revoked and later granted again counts as new.
  for (const std::string& k : before)
    if (incomplete.contains(chainOfKey(k)) && placed.insert(k).second) next.push_back(k);
  appr[key] = std::move(next);
  return alarms;
}

}  // namespace quarnel
