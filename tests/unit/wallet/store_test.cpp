/*
 * Tests FileStore on real files in temporary folders: what open accepts, how writes reach
 * wallet.json, and what remains after a failed or interrupted write. Write tasks run on an
 * EventLoop, and the tests read the file back with readFile and parseJson, apart from the store's
 * own view of it. An open store keeps its folder locked until it is destroyed, so a test must let
 * go of one store before opening the folder again. The last test runs the writer in a forked
 * process and kills it, since only a real process death shows what a crash leaves on disk.
 */
#include "wallet/store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/async.h"
#include "core/errors.h"
#include "core/event_loop.h"
#include "wallet/state.h"

namespace quarnel {
namespace {

namespace fs = std::filesystem;

// Owns a new, empty folder and deletes it with all its contents when the scope ends, so tests
// share no files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable buffer; afterwards
    // `pattern` holds the real path.
    std::string pattern = (fs::temp_directory_path() / "quarnel-store-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error code, remove_all reports a failed deletion here instead of throwing from the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Gives the exact bytes, without newline conversion. A file that cannot be opened reads as empty
// text.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// The permission bits alone, without the file type. A path that cannot be examined gives 0, which
// equals none of the modes expected below.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Temporary files are found by prefix, since their names go on with a varying suffix, as in
// "wallet.json.tmp-123-4".
std::vector<std::string> tempFiles(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with("wallet.json.tmp")) out.push_back(e.path());
  }
  return out;
}

TEST(FileStore, WritesDurablyAndReadsBackInOrder) {
  TempDir tmp;
  // Neither "data" nor the folder in it exists yet, so open has to create both.
  const fs::path folder = tmp.path() / "data" / "app.ostrafell.desktop";
  EventLoop loop;
  {
    auto store = FileStore::open(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_FALSE(fs::exists(folder / "wallet.json"));  // nothing written before the first set
    EXPECT_FALSE(store->get("lang").has_value());
    loop.run(store->set("settings", Json{{"mode", "testnet"}}));
    loop.run(store->set("accounts", Json::array({Json{{"id", "a1"}}})));
    // A stored null is a value: after the reopening below, the key must still be there and hold
    // null, while the removed "accounts" must be gone.
    loop.run(store->set("duress.pwcheck", nullptr));
    loop.run(store->set("settings", Json{{"mode", "mainnet"}}));
    EXPECT_EQ(modeOf(folder / "wallet.json"), 0600u);
    // The file on disk already holds every write.
    auto onDisk = parseJson(readFile(folder / "wallet.json"));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ((*onDisk)["settings"]["mode"], "mainnet");
    loop.run(store->remove("accounts"));
  }
  auto store = FileStore::open(folder);
  // Keys come back in the order they were first written. The second write of "settings" replaced
  // its value without moving it to the end.
  EXPECT_EQ(store->keys(), (std::vector<std::string>{"settings", "duress.pwcheck"}));
  EXPECT_EQ(store->get("settings"), (Json{{"mode", "mainnet"}}));
  ASSERT_TRUE(store->get("duress.pwcheck").has_value());
  EXPECT_TRUE(store->get("duress.pwcheck")->is_null());
  EXPECT_TRUE(store->has("duress.pwcheck"));
  EXPECT_FALSE(store->has("accounts"));
  EXPECT_TRUE(tempFiles(folder).empty());
}

TEST(FileStore, SetManyWritesAllKeysInOneStep) {
  TempDir tmp;
  EventLoop loop;
  auto store = FileStore::open(tmp.path());
  loop.run(store->setMany({{"vaults", Json::object()}, {"accounts", Json::array()}}));
  auto onDisk = parseJson(readFile(tmp.path() / "wallet.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->size(), 2u);
}

TEST(FileStore, SecondInstanceIsRefusedUntilTheFirstCloses) {
  TempDir tmp;
  // Holds the folder's lock for as long as `first` exists, even within the same process.
  auto first = FileStore::open(tmp.path());
  try {
    auto second = FileStore::open(tmp.path());
    FAIL() << "a second store opened the same folder";
  } catch (const UserError& e) {
    // The message has to name both the folder and the application, so that the user can tell what
    // is still running.
    EXPECT_NE(std::string(e.what()).find(tmp.path().string()), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Quarnel"), std::string::npos) << e.what();
  }
  // Destroying the store releases the lock, and the folder opens again.
  first.reset();
  EXPECT_NO_THROW((void)FileStore::open(tmp.path()));
}

TEST(FileStore, UnreadableFilesStopStartupAndStayUntouched) {
  struct Case {
    std::string name, content, wantInMessage;
  };
  // The cases go from text that does not parse, through valid JSON with a record of the wrong
  // shape, to files that are well formed but would lose data if accepted. `wantInMessage` is the
  // part of the error that tells them apart: "JSON" for the first group, the name of the record
  // for the others.
  const std::vector<Case> cases = {
      {"truncated", R"({"settings": {"mode": "mainnet"}, "accounts": [{"id": "ab)", "JSON"},
      {"not json", "this is not json", "JSON"},
      {"empty file", "", "JSON"},
      {"a list, not an object", "[1, 2, 3]", "JSON"},
      {"invalid utf-8", "{\"lang\": \"\xff\xfe\"}", "JSON"},
      // Parses, but copying it would overflow the stack.
      {"nested too deeply",
       "{\"accounts\": " + std::string(200000, '[') + std::string(200000, ']') + "}", "JSON"},
      {"accounts not a list", R"({"accounts": {"id": "x"}})", "«accounts»"},
      {"duress vaults a list", R"({"duress.vaults": []})", "«duress.vaults»"},
      {"sent log an object", R"({"sent": {}})", "«sent»"},
      {"settings mode unknown", R"({"settings": {"mode": "regtest"}})", "«settings»"},
      {"duress settings lock text", R"({"duress.settings": {"autoLockMin": "10"}})",
       "«duress.settings»"},
      {"pwcheck a text", R"({"pwcheck": "secret"})", "«pwcheck»"},
      {"lang a number", R"({"lang": 5})", "«lang»"},
      // The next write would keep only the last one, and the first one's seeds would be lost.
      {"vaults twice", R"({"vaults": {"a1": {"ct": "00"}}, "pwcheck": {}, "vaults": {}})",
       "«vaults» записано в ньому двічі"},
      {"a key twice deep inside", R"({"accounts": [{"id": "a1", "name": "x", "id": "a2"}]})",
       "«id» записано в ньому двічі"},
      {"garbage after a NUL", std::string(R"({"lang": "en"})") + '\0' + "garbage", "JSON"},
      // Without the proof a new password would be taken, and the seeds never open again.
      {"wallets without pwcheck",
       R"({"accounts": [{"id": "a1"}], "vaults": {"a1": {"ct": "00"}}, "pwcheck": null})",
       "немає запису «pwcheck»"},
      {"duress wallets without pwcheck", R"({"pwcheck": {}, "duress.vaults": {"d1": {}}})",
       "немає запису «duress.pwcheck»"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp.path() / "wallet.json";
    writeFile(file, c.content);
    try {
      // checkStoreShapes supplies the checks on individual records; open runs it on the parsed
      // content before giving out a store.
      auto store = FileStore::open(tmp.path(), checkStoreShapes);
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at the first
      // one.
      ADD_FAILURE() << "opened a broken file";
    } catch (const UserError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find(file.string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.wantInMessage), std::string::npos) << message;
    }
    // The refused file must stay the same byte for byte, since it may be the only copy of the
    // user's wallets and could still be repaired by hand.
    EXPECT_EQ(readFile(file), c.content);
    EXPECT_TRUE(tempFiles(tmp.path()).empty());
    // The refused open left the folder free for a later, repaired start.
    writeFile(file, "{}");
    EXPECT_NO_THROW((void)FileStore::open(tmp.path(), checkStoreShapes));
  }
}

// Through a link the store would read one file and replace the link with a plain file at the
// first write; a dangling link would look like a first start.
TEST(FileStore, LinksAndOtherNonFilesInTheFoldersPlaceAreRefused) {
  // `plant` puts the odd entry into the store's folder and may use `elsewhere` as a link target
  // outside it; `file` is the entry that the error must name.
  struct Case {
    std::string name;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> plant;
    std::string file, wantInMessage;
  };
  const std::vector<Case> cases = {
      {"wallet.json links to a file",
       [](const fs::path& folder, const fs::path& elsewhere) {
         writeFile(elsewhere / "real.json", R"({"lang": "en"})");
         fs::create_symlink(elsewhere / "real.json", folder / "wallet.json");
       },
       "wallet.json", "символьним посиланням"},
      {"wallet.json links nowhere",
       [](const fs::path& folder, const fs::path& elsewhere) {
         // A check that follows links would report this file as missing, and the store would start
         // out empty.
         fs::create_symlink(elsewhere / "missing.json", folder / "wallet.json");
       },
       "wallet.json", "символьним посиланням"},
      {"wallet.lock is a link",
       [](const fs::path& folder, const fs::path& elsewhere) {
         // Creating the lock file through this link would leave a file named "lock" in the other
         // folder, which is checked for below.
         fs::create_symlink(elsewhere / "lock", folder / "wallet.lock");
       },
       "wallet.lock", "символьним посиланням"},
      {"wallet.json is a FIFO",  // must not hang the start
       [](const fs::path& folder, const fs::path&) {
         // Opening a FIFO for reading normally blocks until another process opens it for writing,
         // so the type has to be found out without such an open.
         ASSERT_EQ(::mkfifo((folder / "wallet.json").c_str(), 0600), 0);
       },
       "wallet.json", "не є звичайним файлом"},
      {"wallet.json is a folder",
       [](const fs::path& folder, const fs::path&) {
         fs::create_directory(folder / "wallet.json");
       },
       "wallet.json", "не є звичайним файлом"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp, elsewhere;
    c.plant(tmp.path(), elsewhere.path());
    // symlink_status looks at the entry itself, not at what a link points to. Comparing the type
    // before and after shows that the refusal neither replaced nor removed it.
    auto before = fs::symlink_status(tmp.path() / c.file).type();
    try {
      auto store = FileStore::open(tmp.path(), checkStoreShapes);
      ADD_FAILURE() << "opened through " << c.file;
    } catch (const UserError& e) {
      std::string message = e.what();
      EXPECT_NE(message.find((tmp.path() / c.file).string()), std::string::npos) << message;
      EXPECT_NE(message.find(c.wantInMessage), std::string::npos) << message;
    }
    EXPECT_EQ(fs::symlink_status(tmp.path() / c.file).type(), before);
    EXPECT_FALSE(fs::exists(elsewhere.path() / "missing.json"));
    EXPECT_FALSE(fs::exists(elsewhere.path() / "lock"));
  }
  TempDir tmp, elsewhere;
  writeFile(elsewhere.path() / "real.json", R"({"lang": "en"})");
  fs::create_symlink(elsewhere.path() / "real.json", tmp.path() / "wallet.json");
  // Here open gets no shape check, so the refusal must come from open itself. The link's target
  // has to keep its content as well.
  EXPECT_THROW((void)FileStore::open(tmp.path()), UserError);
  EXPECT_EQ(readFile(elsewhere.path() / "real.json"), R"({"lang": "en"})");
}

TEST(FileStore, AnExistingFolderAndFileOpenToOthersAreMadePrivate) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "data";
  fs::create_directory(folder);
  // Set explicitly, because the mode a new folder or file gets depends on the umask of the process
  // running the tests.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  writeFile(folder / "wallet.json", R"({"lang": "en"})");
  ASSERT_EQ(::chmod((folder / "wallet.json").c_str(), 0644), 0);
  {
    auto store = FileStore::open(folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "wallet.json"), 0600u);  // before any write
    EXPECT_EQ(store->get("lang"), Json("en"));
  }
}

TEST(FileStore, NullsAndWellShapedRecordsPassTheCheck) {
  TempDir tmp;
  // Brackets in text, after an escaped quote too, are no nesting.
  const std::string note = R"("note": "\"[)" + std::string(1000, '[') + "\"";
  // What the check must let through: null records, a lock time of 0, a fractional limit, and
  // settings fields and top-level keys it does not know. The 1000 brackets in the note would look
  // like deep nesting to a scan that lost track of where the text ends, for instance at the
  // escaped quote.
  writeFile(tmp.path() / "wallet.json", R"({"accounts": null, "duress.settings": null,
    "settings": {"mode": "testnet", "autoLockMin": 0, "dailyLimitUsd": 12.5, "notifications": false,
    "alerts": [1]}, "limitcheck": null, "watch": {"own": []}, "lang": "en", "other": 1, )" +
                                            note + "}");
  EXPECT_NO_THROW((void)FileStore::open(tmp.path(), checkStoreShapes));
}

// A write changes the value in memory first and the file second. When the file part fails, the
// caller gets an error, but the value stays and goes to disk with the next write that succeeds.
TEST(FileStore, FailedWriteReportsTheFileAndKeepsTheValueForTheNextWrite) {
  TempDir tmp;
  EventLoop loop;
  auto store = FileStore::open(tmp.path());
  // A folder in the file's place makes the rename fail, for root as well.
  fs::create_directories(tmp.path() / "wallet.json" / "blocker");
  try {
    loop.run(store->set("book", Json::array({"x"})));
    FAIL() << "the write did not fail";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("wallet.json"), std::string::npos) << e.what();
  }
  // The temporary file must not stay behind when it cannot be renamed.
  EXPECT_TRUE(tempFiles(tmp.path()).empty());
  EXPECT_EQ(store->get("book"), Json::array({"x"}));
  fs::remove_all(tmp.path() / "wallet.json");
  // Writes a different key on purpose: "book" can only appear in the file because each write
  // stores the whole content, not just the key that changed.
  loop.run(store->set("sent", Json::array()));
  auto onDisk = parseJson(readFile(tmp.path() / "wallet.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ((*onDisk)["book"], Json::array({"x"}));
}

TEST(FileStore, LeftoversOfAnInterruptedWriteAreRemoved) {
  TempDir tmp;
  writeFile(tmp.path() / "wallet.json", R"({"lang": "en"})");
  // Half-written text under the name of another process's temporary file. It must be deleted
  // without being read as data; wallet.json still holds the last complete state.
  writeFile(tmp.path() / "wallet.json.tmp-123-4", R"({"lang": "e)");
  auto store = FileStore::open(tmp.path());
  EXPECT_EQ(store->get("lang"), Json("en"));
  EXPECT_TRUE(tempFiles(tmp.path()).empty());
}

TEST(FileStore, ConcurrentWritesLandInOrder) {
  // Writes issued at once all complete; the last one issued is the one on disk.
  TempDir tmp;
  EventLoop loop;
  auto store = FileStore::open(tmp.path());
  std::vector<Task<void>> writes;
  // Twenty writes to one key are handed over together, without waiting for each to finish. If an
  // earlier one overtook the last, the file would end with a number below 19.
  for (int i = 0; i < 20; ++i) writes.push_back(store->set("n", i));
  loop.run(whenAll(std::move(writes)));
  auto onDisk = parseJson(readFile(tmp.path() / "wallet.json"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ((*onDisk)["n"], 19);
}

// ---- crash safety: a writer process killed at random moments ----

std::string payloadFor(std::int64_t n) {
  // The letter follows from n: 1 gives 'b', 25 gives 'z', 26 gives 'a' again. Neighbouring values
  // have different letters, so a file mixing two writes is noticed, and the length gives a kill
  // more time to land inside a write.
  return std::string(50000, static_cast<char>('a' + n % 26));
}

// The forked writer: stores ever larger "n" with a matching payload until it is killed.
[[noreturn]] void runWriter(const fs::path& dir) {
  try {
    EventLoop loop;
    auto store = FileStore::open(dir);
    std::int64_t n = 0;
    // Continues from the stored number, so n keeps growing across the rounds and the parent can
    // detect a lost write.
    if (auto stored = store->get("n")) n = stored->get<std::int64_t>();
    // Finish the round a kill interrupted, so that "counter" trails "n" by at most one.
    if (n > 0) loop.run(store->set("counter", n));
    for (;;) {
      ++n;
      // "n" and its payload go in one step, so the file must never show one without the other.
      // "counter" follows in a second step, and a kill between the two leaves it exactly one
      // behind.
      loop.run(store->setMany({{"n", n}, {"payload", payloadFor(n)}}));
      loop.run(store->set("counter", n));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
  }
  ::_exit(3);
}

TEST(FileStoreCrash, KilledWriterLeavesTheOldOrTheNewFile) {
  TempDir tmp;
  const fs::path file = tmp.path() / "wallet.json";
  // A new version of the file shows as another inode or modification time.
  auto version = [&]() -> std::tuple<ino_t, std::int64_t, std::int64_t> {
    struct stat st {};
    // All zeros stand for a file that does not exist yet, as before the first write of the first
    // round.
    if (::stat(file.c_str(), &st) != 0) return {0, 0, 0};
    return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  };
  // A fixed seed repeats the same delays in each run, though where a kill lands still depends on
  // the machine.
  std::mt19937 random(12345);
  std::int64_t lastN = 0;
  for (int round = 0; round < 25; ++round) {
    // No other thread runs here (each test's stores are gone), so the child may use the heap.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child never returns from runWriter, so it cannot go on into the rest of the test.
    if (pid == 0) runWriter(tmp.path());
    // Kill only once this writer has stored a new "n" (its second write at the latest), at a
    // random moment of its writing after that.
    // A bound only a hung writer reaches; a loaded machine can be very slow to start one.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // One new version is not enough, since a resumed writer may first store only "counter". If the
    // file holds n 7 and counter 6, its first write sets counter to 7 and the second stores n 8.
    int versions = 0;
    for (auto seen = version(); versions < 2 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      auto now = version();
      // Inode 0 means that stat found no file, which is not counted as a version.
      if (std::get<0>(now) != 0 && now != seen) {
        ++versions;
        seen = now;
      }
    }
    // A delay of up to 20 ms spreads the kills over different points of the write cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that it has ended, so its lock is released before the
    // folder is opened below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A writer that stopped on an error leaves through _exit(3) and fails here, so that its own
    // failure is not taken for a kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself, status " << status;

    auto doc = parseJson(readFile(file));
    ASSERT_TRUE(doc && doc->is_object()) << "round " << round << ": the file is broken";
    const std::int64_t n = (*doc)["n"].get<std::int64_t>();
    EXPECT_EQ((*doc)["payload"], payloadFor(n)) << "round " << round;
    // "counter" is missing until the second step of the very first round has been written.
    if (doc->contains("counter")) {
      const std::int64_t counter = (*doc)["counter"].get<std::int64_t>();
      EXPECT_TRUE(counter == n || counter == n - 1) << "n " << n << " counter " << counter;
    }
    // Each round must get further than the one before. An equal n would mean that nothing new was
    // stored, a smaller one that an earlier write disappeared.
    EXPECT_GT(n, lastN) << "round " << round << ": no write reached the disk, or one was lost";
    lastN = n;
    // The dead writer's lock is gone and its half-written temporary file is cleaned up.
    auto store = FileStore::open(tmp.path());
    EXPECT_TRUE(tempFiles(tmp.path()).empty());
  }
}

}  // namespace
}  // namespace quarnel
