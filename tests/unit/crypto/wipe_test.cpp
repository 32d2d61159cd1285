/*
 * Checks two ways of keeping secrets out of memory images: zeroing the strings of a JSON request
 * when a scope ends, and turning off core dumps for the process. The second is observed in a
 * forked child, which reports what it sees through its exit code.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "crypto/process_guard.h"
#include "crypto/wipe_json.h"

namespace quarnel::crypto {
namespace {

TEST(WipeStrings, ZeroesEveryStringInPlaceAndKeepsTheShape) {
  Json request = Json::parse(R"({"cmd": "addHotWallet", "args": {"password": "main password 1",
    "phrase": "abandon abandon about", "list": [["deep secret"], {"k": "v"}], "n": 5,
    "ok": true}})");
  // A reference into the document, not a copy, so that the checks below see the very buffer that
  // was wiped.
  const std::string& password = request["args"]["password"].get_ref<const std::string&>();
  const char* storage = password.data();
  { WipeStringsOnExit wipe(request); }
  EXPECT_EQ(password.data(), storage);  // the same buffer, now zeros
  // Wiping keeps the length: "main password 1" becomes 15 zero characters, not an empty string.
  EXPECT_EQ(password, std::string(15, '\0'));
  EXPECT_EQ(request["cmd"], std::string(12, '\0'));
  EXPECT_EQ(request["args"]["phrase"], std::string(21, '\0'));
  EXPECT_EQ(request["args"]["list"][0][0], std::string(11, '\0'));
  EXPECT_EQ(request["args"]["list"][1]["k"], std::string(1, '\0'));
  EXPECT_EQ(request["args"]["n"], 5);
  EXPECT_EQ(request["args"]["ok"], true);
  EXPECT_TRUE(request["args"].contains("password"));  // keys stay
}

// In a child, so that this test process stays as it was.
int guardedChild(bool stayInspectable) {
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = keepSecretsOutOfCoreDumps(stayInspectable);
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    // _exit ends the child without running the exit handlers inherited from the test process. The
    // code is 10 plus the dumpable flag, or 1 when the call failed or a core limit is not 0.
    _exit(ok && core.rlim_cur == 0 && core.rlim_max == 0 ? 10 + dumpable : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code and gives -1, which matches neither expected
  // value.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProcessGuard, NoCoreFilesAndUndumpableUnlessInspectable) {
  EXPECT_EQ(guardedChild(false), 10);  // no core file, not dumpable
  EXPECT_EQ(guardedChild(true), 11);   // no core file, still dumpable
}

}  // namespace
}  // namespace quarnel::crypto
