#pragma once
// The key-value store behind everything the wallet remembers between runs. Values are JSON;
// reads come from the in-memory copy, writes complete only once they are durable.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/json.h"
#include "core/task.h"

namespace quarnel {

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  /// The stored value, or nothing when the key was never written; a stored null reads back as
  /// null (readers treat it like nothing).
  [[nodiscard]] virtual std::optional<Json> get(std::string_view key) const = 0;
  /// Whether the key was ever written (a stored null counts).
  [[nodiscard]] virtual bool has(std::string_view key) const = 0;
  /// The stored keys in the order they were first written.
  [[nodiscard]] virtual std::vector<std::string> keys() const = 0;

  /// Stores `value` under `key`; completes when the value is durable. A failure raises a
  /// UserError naming what could not be written; the value stays in the in-memory copy and is
  /// written with the next successful write.
  [[nodiscard]] Task<void> set(std::string key, Json value);
  /// Stores several values in one durable step: after a crash either all or none are stored.
  [[nodiscard]] virtual Task<void> setMany(std::vector<std::pair<std::string, Json>> entries) = 0;
  /// Forgets `key` (nothing for a key never written); durable on completion like set.
  [[nodiscard]] virtual Task<void> remove(std::string key) = 0;
};

/// A store held in memory only: tests, and runs that must leave no trace.
class MemoryStore final : public KeyValueStore {
 public:
  MemoryStore() = default;
  /// A store holding the members of the object `initial`.
  explicit MemoryStore(Json initial);

  [[nodiscard]] std::optional<Json> get(std::string_view key) const override;
  [[nodiscard]] bool has(std::string_view key) const override;
  [[nodiscard]] std::vector<std::string> keys() const override;
  [[nodiscard]] Task<void> setMany(std::vector<std::pair<std::string, Json>> entries) override;
  [[nodiscard]] Task<void> remove(std::string key) override;

  /// How many writes were made (tests).
  [[nodiscard]] int writes() const { return writes_; }
  /// Makes every later write fail with `message` (empty: writes succeed again); tests.
  void failWrites(std::string message) { failure_ = std::move(message); }

 private:
  Json doc_ = Json::object();
  int writes_ = 0;
  std::string failure_;
};

/// What is wrong with a stored document: the key whose value has the wrong shape, or, with
/// `missing`, the key that must be there (the password proof of a profile that holds wallets).
struct StoreDamage {
  std::string key;
  bool missing = false;
  bool operator==(const StoreDamage&) const = default;
};

/// Checks the stored document as a whole before the program relies on it; gives the first
/// damage found, or nothing when all is well.
using StoreShapeCheck = std::function<std::optional<StoreDamage>(const Json& document)>;

/// The store file "wallet.json" in a data folder: one JSON object from key to value, written
/// whole and atomically (a temporary file in the same folder, fsync, rename over the old file,
/// fsync of the folder), so a crash leaves the old or the new file, never a broken one. The
/// file is private to the user (0600, folder 0700). A lock file held for the
/// life of the store keeps a second copy of the program out of the folder.
class FileStore final : public KeyValueStore {
 public:
  static constexpr const char* fileName = "wallet.json";
  static constexpr const char* lockName = "wallet.lock";

  /// Opens the store in `folder`, creating the folder when missing and making it and the file
  /// private to the user. Raises a translated UserError naming the folder or file when another
  /// copy of the program holds it, when the file or the lock file is a symbolic link or no plain
  /// file, when the file cannot be read, is not a JSON object (one key twice counts), or fails
  /// `check`; such a file is never written.
  [[nodiscard]] static std::unique_ptr<FileStore> open(const std::filesystem::path& folder,
                                                       const StoreShapeCheck& check = {});
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  [[nodiscard]] std::optional<Json> get(std::string_view key) const override;
  [[nodiscard]] bool has(std::string_view key) const override;
  [[nodiscard]] std::vector<std::string> keys() const override;
  /// Writes on the store's own writer thread, so the calling loop keeps running; without a
  /// running loop (start-up tools) the write happens on the calling thread.
  [[nodiscard]] Task<void> setMany(std::vector<std::pair<std::string, Json>> entries) override;
  [[nodiscard]] Task<void> remove(std::string key) override;

  /// The path of "wallet.json".
  [[nodiscard]] const std::filesystem::path& path() const { return file_; }

 private:
  FileStore(std::filesystem::path folder, int lockFd, Json doc);
  // Serialises the document now and makes that text durable (on the writer thread when a loop
  // runs). Later snapshots always win over earlier ones.
  [[nodiscard]] Task<void> persist();
  // Writes `text` as generation `generation` unless a later one is already on disk; raises
  // UserError on failure. Any thread.
  void writeSnapshot(const std::string& text, std::uint64_t generation);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  int lockFd_ = -1;
  Json doc_;
  std::uint64_t generation_ = 0;  // of doc_, engine thread only

  std::mutex diskMutex_;      // guards the file and the two fields below
  std::uint64_t onDisk_ = 0;  // generation of the file's content
  std::uint64_t tempCounter_ = 0;
  std::unique_ptr<ThreadPool> writer_;  // one thread: snapshots reach the disk in order
};

}  // namespace quarnel
