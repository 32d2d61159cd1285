#include "wallet/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/errors.h"
#include "core/translate.h"

namespace quarnel {

namespace fs = std::filesystem;

Task<void> KeyValueStore::set(std::string key, Json value) {
  std::vector<std::pair<std::string, Json>> entries;
  entries.emplace_back(std::move(key), std::move(value));
  co_await setMany(std::move(entries));
}

// ---- MemoryStore ----

MemoryStore::MemoryStore(Json initial) {
  if (initial.is_object()) doc_ = std::move(initial);
}

std::optional<Json> MemoryStore::get(std::string_view key) const {
  auto it = doc_.find(key);
  if (it == doc_.end()) return std::nullopt;
  return *it;
}

bool MemoryStore::has(std::string_view key) const {
  return doc_.contains(key);
}

std::vector<std::string> MemoryStore::keys() const {
  std::vector<std::string> out;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) out.push_back(it.key());
  return out;
}

Task<void> MemoryStore::setMany(std::vector<std::pair<std::string, Json>> entries) {
  for (auto& [key, value] : entries) doc_[key] = std::move(value);
  ++writes_;
  if (!failure_.empty()) throw UserError(failure_);
  co_return;
}

Task<void> MemoryStore::remove(std::string key) {
  doc_.erase(key);
  ++writes_;
  if (!failure_.empty()) throw UserError(failure_);
  co_return;
}

// ---- FileStore ----

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error close itself found (a late write error on some systems).
  [[nodiscard]] int close() {
    int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

[[noreturn]] void throwErrno(int err, const char* what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Creates every missing folder of `folder` private to the user; gives the folder's mode.
mode_t makeFolders(const fs::path& folder) {
  fs::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(errno, "mkdir");
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throwErrno(errno, "stat");
  if (!S_ISDIR(st.st_mode)) throwErrno(ENOTDIR, "stat");
  return st.st_mode;
}

// Why the store file cannot be opened as the store's own file.
enum class NotAFile { link, other };
struct NotAFileError {
  NotAFile kind;
};

// Reads the whole file; nothing when it does not exist. The file itself must be a plain file:
// through a link the store would read one file and, on its first write, replace the link with a
// plain file. Makes the file private to the user.
std::optional<std::string> readWhole(const fs::path& file) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the start; plain files ignore it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) throw NotAFileError{NotAFile::link};
    if (errno == ENOENT) return std::nullopt;
    throwErrno(errno, "open");
  }
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwErrno(errno, "fstat");
  if (!S_ISREG(st.st_mode)) throw NotAFileError{NotAFile::other};
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0600) != 0) throwErrno(errno, "fchmod");
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "read");
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(errno, "write");
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Records nest a handful of levels. A file nested far deeper (damaged or planted) would
// overflow the stack in the JSON library's recursive copies and writes, so it is refused like
// any file that does not read as JSON; the limit leaves ample room for every real record.
constexpr int kMaxStoredDepth = 512;

std::string tempPrefix() {
  return std::string(FileStore::fileName) + ".tmp-";
}

// Leftovers of a write that a crash interrupted; the file itself is still whole.
void removeStaleTemps(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with(tempPrefix())) {
      fs::remove(entry.path(), ec);
    }
  }
}

}  // namespace

std::unique_ptr<FileStore> FileStore::open(const fs::path& folderIn, const StoreShapeCheck& check) {
  const fs::path folder = folderIn.lexically_normal();
  mode_t folderMode = 0;
  try {
    folderMode = makeFolders(folder);
  } catch (const std::system_error& e) {
    throw UserError(translate("Не вдалося створити теку даних {0}: {1}",
                              {folder.string(), std::strerror(e.code().value())}));
  }
  // A folder made by hand or by an older copy may be open to others; the wallet's is not.
  if ((folderMode & 077) != 0 && ::chmod(folder.c_str(), folderMode & 0700) != 0) {
    throw UserError(translate("Не вдалося закрити теку даних {0} від інших користувачів: {1}",
                              {folder.string(), std::strerror(errno)}));
  }
  auto notAFile = [](const fs::path& path, NotAFile kind) {
    if (kind == NotAFile::link) {
      return UserError(translate(
          "Файл {0} є символьним посиланням. Програма не працює з даними через посилання: "
          "покладіть на його місце сам файл. Програму зупинено, нічого не змінено.",
          {path.string()}));
    }
    return UserError(translate("{0} не є звичайним файлом. Програму зупинено, нічого не змінено.",
                               {path.string()}));
  };

  const fs::path lockPath = folder / lockName;
  int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    if (errno == ELOOP) throw notAFile(lockPath, NotAFile::link);
    throw UserError(
        translate("Не вдалося відкрити файл {0}: {1}", {lockPath.string(), std::strerror(errno)}));
  }
  Fd lockGuard(lockFd);
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw UserError(translate("Quarnel уже запущено з текою даних {0}", {folder.string()}));
    }
    throw UserError(
        translate("Не вдалося відкрити файл {0}: {1}", {lockPath.string(), std::strerror(errno)}));
  }

  const fs::path file = folder / fileName;
  std::optional<std::string> text;
  try {
    text = readWhole(file);
  } catch (const NotAFileError& e) {
    throw notAFile(file, e.kind);
  } catch (const std::system_error& e) {
    throw UserError(translate("Не вдалося прочитати файл {0}: {1}",
                              {file.string(), std::strerror(e.code().value())}));
  }
  Json doc = Json::object();
  if (text) {
    // A key written twice would be read as its last value, and the first one's records (a
    // wallet's encrypted seed) lost at the next write.
    std::optional<std::string> repeated;
    auto parsed =
        nestsWithin(*text, kMaxStoredDepth) ? parseJsonUniqueKeys(*text, &repeated) : std::nullopt;
    if (repeated) {
      throw UserError(translate(
          "Файл {0} пошкоджено: ключ «{1}» записано в ньому двічі. Програму зупинено, файл не "
          "змінено.",
          {file.string(), *repeated}));
    }
    if (!parsed || !parsed->is_object()) {
      throw UserError(translate(
          "Файл {0} пошкоджено: його не вдалося прочитати як JSON. Програму зупинено, файл не "
          "змінено.",
          {file.string()}));
    }
    doc = std::move(*parsed);
  }
  if (check) {
    if (auto damage = check(doc)) {
      if (damage->missing) {
        throw UserError(translate(
            "Файл {0} пошкоджено: у ньому є гаманці, але немає запису «{1}», яким перевіряється "
            "пароль. Програму зупинено, файл не змінено.",
            {file.string(), damage->key}));
      }
      throw UserError(translate(
          "Файл {0} пошкоджено: запис «{1}» має неправильний формат. Програму зупинено, файл не "
          "змінено.",
          {file.string(), damage->key}));
    }
  }
  removeStaleTemps(folder);
  return std::unique_ptr<FileStore>(new FileStore(folder, lockGuard.release(), std::move(doc)));
}

FileStore::FileStore(fs::path folder, int lockFd, Json doc)
    : folder_(std::move(folder)),
      file_(folder_ / fileName),
      lockFd_(lockFd),
      doc_(std::move(doc)),
      writer_(std::make_unique<ThreadPool>(1)) {}

FileStore::~FileStore() {
  // Let a running write finish; queued ones are dropped, and the newest state, which holds all
  // of their changes, is written here instead.
  writer_.reset();
  if (generation_ > onDisk_) {
    try {
      writeSnapshot(dumpJson(doc_), generation_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quarnel: %s: %s\n", file_.c_str(), e.what());
    }
  }
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

std::optional<Json> FileStore::get(std::string_view key) const {
  auto it = doc_.find(key);
  if (it == doc_.end()) return std::nullopt;
  return *it;
}

bool FileStore::has(std::string_view key) const {
  return doc_.contains(key);
}

std::vector<std::string> FileStore::keys() const {
  std::vector<std::string> out;
  for (auto it = doc_.begin(); it != doc_.end(); ++it) out.push_back(it.key());
  return out;
}

Task<void> FileStore::setMany(std::vector<std::pair<std::string, Json>> entries) {
  for (auto& [key, value] : entries) doc_[key] = std::move(value);
  co_await persist();
}

Task<void> FileStore::remove(std::string key) {
  doc_.erase(key);
  co_await persist();
}

Task<void> FileStore::persist() {
  const std::uint64_t generation = ++generation_;
  auto text = std::make_shared<const std::string>(dumpJson(doc_));
  // The job is named rather than built inside the co_await expression: GCC 12 destroys
  // temporaries of such expressions twice.
  auto job = [this, text, generation] { writeSnapshot(*text, generation); };
  std::optional<std::system_error> failure;
  try {
    if (EventLoop::currentOrNull()) {
      co_await offload(*writer_, std::move(job));
    } else {
      job();
    }
  } catch (const std::system_error& e) {
    failure = e;
  }
  if (failure) {
    throw UserError(translate("Не вдалося зберегти файл {0}: {1}",
                              {file_.string(), std::strerror(failure->code().value())}));
  }
}

void FileStore::writeSnapshot(const std::string& text, std::uint64_t generation) {
  std::lock_guard lock(diskMutex_);
  if (generation <= onDisk_) return;  // a later snapshot, holding this one's changes, is on disk
  const fs::path temp =
      folder_ / (tempPrefix() + std::to_string(::getpid()) + "-" + std::to_string(++tempCounter_));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throwErrno(errno, "open");
  Fd file(fd);
  try {
    if (::fchmod(fd, 0600) != 0) throwErrno(errno, "fchmod");
    writeAll(fd, text);
    if (::fsync(fd) != 0) throwErrno(errno, "fsync");
    if (int err = file.close()) throwErrno(err, "close");
    if (::rename(temp.c_str(), file_.c_str()) != 0) throwErrno(errno, "rename");
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // The rename is durable only once the folder's entry is.
  int dirFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) throwErrno(errno, "open");
  Fd dir(dirFd);
  if (::fsync(dirFd) != 0) throwErrno(errno, "fsync");
  onDisk_ = generation;
}

}  // namespace quarnel
