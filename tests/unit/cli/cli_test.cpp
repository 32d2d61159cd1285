// quarnel-cli run as a child process over pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.h"

namespace quarnel {
namespace {

// QUARNEL_BINARY_DIR has to come from the build as a string literal, and the program must be built
// before these tests run.
const std::string kCli = std::string(QUARNEL_BINARY_DIR) + "/src/cli/quarnel-cli";

// A running quarnel-cli with its stdin, stdout and stderr on pipes.
class Cli {
 public:
  // Runs with its own data folder, removed afterwards, or with `dataDir` when given.
  explicit Cli(std::vector<std::string> args, std::filesystem::path dataDir = {}) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    // Decides who cleans up: a folder passed in stays for the caller, so several runs can share
    // it.
    ownDataDir_ = dataDir.empty();
    dataDir_ = ownDataDir_ ? temporaryDir() : dataDir;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      // The child must drop its copy of in[1] above all: while it held the write end of its own
      // stdin, it would never see the end of input.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<std::string> all{kCli, "--data-dir", dataDir_.string()};
      // The test's arguments follow the data folder, so they may hold further options, a command
      // with its JSON, or nothing, which starts line mode.
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      // execv finds the end of the list by this null. The other pointers lead into the strings of
      // `all`, which must not change after they are taken.
      argv.push_back(nullptr);
      execv(kCli.c_str(), argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
      // from the test process, and wait() then gives 127.
      _exit(127);
    }
    // The parent gives up the child's ends. If it kept out[1] or err[1] open, the reads in wait()
    // would never reach the end of the stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Cli() {
    closeInput();
    // After wait() the pid is already reaped and could belong to another process, so it must not
    // be signalled. A child still running, as after a failed assertion, is killed and then reaped.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    if (ownDataDir_) std::filesystem::remove_all(dataDir_, ignored);
  }

  // Gives a path and creates nothing. The process id keeps parallel test processes apart, the
  // counter the folders within one process.
  static std::filesystem::path temporaryDir() {
    static int count = 0;
    return std::filesystem::temp_directory_path() /
           ("quarnel-cli-test-" + std::to_string(getpid()) + "-" + std::to_string(++count));
  }

  // A pipe may take only part of a long text, so this loops until all of it is written. After
  // closeInput() the descriptor is -1 and the call throws.
  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) throw std::runtime_error("write to quarnel-cli failed");
      done += static_cast<std::size_t>(n);
    }
  }
  // May be called repeatedly: the test, wait() and the destructor all do so, and -1 marks the
  // input as closed. The child then sees the end of its stdin.
  void closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // One line of stdout; a hang fails instead of blocking the suite.
  std::string readLine() {
    for (;;) {
      // The buffer is searched before reading, because one read can bring several lines. What
      // follows the line feed stays for the next call or for out().
      if (auto nl = outBuffer_.find('\n'); nl != std::string::npos) {
        std::string line = outBuffer_.substr(0, nl);
        outBuffer_.erase(0, nl + 1);
        return line;
      }
      // A last line without a line feed is not returned; it stays in the buffer, where out() shows
      // it.
      if (!readSome(out_, outBuffer_)) return "<eof>";
    }
  }
  // Waits for the exit; gives the exit code, with the rest of stdout and stderr collected.
  int wait() {
    // In line mode the process runs until its input ends, so the input is closed first. The output
    // is drained before waitpid because a child blocked on a full pipe would never exit.
    closeInput();
    while (readSome(out_, outBuffer_)) {
    }
    while (readSome(err_, errBuffer_)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // A child ended by a signal gives -1, so a crash cannot pass for an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return outBuffer_; }
  const std::string& err() const { return errBuffer_; }

 private:
  static bool readSome(int fd, std::string& buffer) {
    // Only a hung quarnel-cli takes this long; a sanitizer build on busy cores is slow.
    pollfd p{fd, POLLIN, 0};
    // Covers both the timeout of five minutes (0) and a poll error (-1). The exception fails the
    // test, and unwinding destroys the Cli, which kills the child.
    if (poll(&p, 1, 300000) <= 0) throw std::runtime_error("quarnel-cli did not answer");
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  // outBuffer_ holds only what readLine() has not handed out yet, so out() after wait() shows the
  // unread rest and not the whole output.
  std::string outBuffer_, errBuffer_;
  std::filesystem::path dataDir_;
  bool ownDataDir_ = true;
};

// Answers go to stdout as one line of JSON with exit code 0. A refused command or argument gives
// plain text on stderr and 1, a faulty option 2.
TEST(CliOneShot, PrintsTheAnswerOrTheErrorWithItsExitCode) {
  {
    Cli cli({"parseAmount", R"({"text": "1,5", "decimals": 6})"});
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(cli.out(), "\"1500000\"\n");
    EXPECT_EQ(cli.err(), "");
  }
  {
    Cli cli({"--lang", "en", "parseAmount", R"({"text": "0.1234567", "decimals": 6})"});
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.out(), "");
    EXPECT_EQ(cli.err(), "Too many decimal places (max. 6)\n");
  }
  {
    Cli cli({"formatUsd", "{\"x\": 1234.5}"});
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(cli.out(), "\"$1,234.50\"\n");
  }
  {
    Cli cli({"noSuchCommand"});
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.err(), "unknown command 'noSuchCommand'\n");
  }
  {
    Cli cli({"parseAmount", "{not json"});
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.err(), "arguments are not valid JSON\n");
  }
  {
    Cli cli(
        {"formatUsd", R"({"x": 1, "y": )" + std::string(5000, '[') + std::string(5000, ']') + "}"});
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.err(), "arguments nest deeper than 64 levels\n");
  }
  {
    // The constructor has already passed a usable --data-dir; the second one, from the test, is
    // still checked.
    Cli cli({"--data-dir", "", "formatUsd", R"({"x": 1})"});
    EXPECT_EQ(cli.wait(), 2);
    EXPECT_NE(cli.err().find("--data-dir needs a value"), std::string::npos) << cli.err();
    EXPECT_EQ(cli.out(), "");
  }
  {
    Cli cli({"--lang", "de", "formatUsd"});
    EXPECT_EQ(cli.wait(), 2);
    EXPECT_NE(cli.err().find("--lang must be uk, en or ru"), std::string::npos);
  }
  {
    Cli cli({"--bogus"});
    EXPECT_EQ(cli.wait(), 2);
    EXPECT_NE(cli.err().find("unknown option --bogus"), std::string::npos);
  }
}

// The seed-phrase commands, from the command line and in line mode.
TEST(CliMnemonic, GeneratesAndChecksPhrases) {
  std::string phrase;
  {
    Cli cli({"generateMnemonic", R"({"words": 12})"});
    EXPECT_EQ(cli.wait(), 0);
    auto answer = parseJson(cli.out());
    ASSERT_TRUE(answer && answer->is_string()) << cli.out();
    phrase = answer->get<std::string>();
    EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 11);
  }
  {
    Cli cli({"isValidMnemonic", Json{{"text", phrase}}.dump()});
    EXPECT_EQ(cli.wait(), 0);
    EXPECT_EQ(cli.out(), "true\n");
  }
  Cli cli({});
  cli.write(R"({"cmd": "generateMnemonic"})"
            "\n");
  auto answer = parseJson(cli.readLine());
  ASSERT_TRUE(answer && answer->contains("ok"));
  std::string longPhrase = (*answer)["ok"];
  // Without "words" the phrase has 24 words, so 23 spaces.
  EXPECT_EQ(std::count(longPhrase.begin(), longPhrase.end(), ' '), 23);
  cli.write(Json{{"cmd", "isValidMnemonic"}, {"args", {{"text", longPhrase}}}}.dump() + "\n");
  EXPECT_EQ(cli.readLine(), R"({"ok":true})");
  cli.write(R"({"cmd": "isValidMnemonic", "args": {"text": "abandon abandon abandon"}})"
            "\n");
  EXPECT_EQ(cli.readLine(), R"({"ok":false})");
  EXPECT_EQ(cli.wait(), 0);
}

TEST(CliHelp, ListsEveryCommandWithItsArguments) {
  Cli cli({"--help"});
  EXPECT_EQ(cli.wait(), 0);
  for (const char* line :
       {"parseAmount {text, decimals}", "formatUnits {value, decimals, maxFraction?}",
        "translate {text, values?}", "isValidMnemonic {text}", "usage: quarnel-cli"}) {
    EXPECT_NE(cli.out().find(line), std::string::npos) << line;
  }
}

TEST(CliLines, AnswersLineByLineInOneProcess) {
  Cli cli({});
  // Each answer comes before the next request is written: the answers are not buffered.
  cli.write(R"({"cmd": "parseAmount", "args": {"text": "2.5", "decimals": 8}})"
            "\n");
  EXPECT_EQ(cli.readLine(), R"({"ok":"250000000"})");
  cli.write(R"({"cmd": "setLanguage", "args": {"code": "en"}})"
            "\n");
  EXPECT_EQ(cli.readLine(), R"({"ok":"en"})");
  // The language set by the line before still holds.
  cli.write(R"({"cmd": "parseAmount", "args": {"text": "x", "decimals": 8}})"
            "\n");
  EXPECT_EQ(cli.readLine(), R"({"error":"Invalid amount"})");
  // Ends in CR LF, which has to be accepted like a plain line feed.
  cli.write(R"({"cmd": "currentLanguage"})"
            "\r\n");
  EXPECT_EQ(cli.readLine(), R"({"ok":{"code":"en","locale":"en-US"}})");
  // A blank line is a request too and gets its own answer; skipping it would put answers and
  // requests out of step.
  cli.write("\n");
  EXPECT_EQ(cli.readLine(), R"({"error":"request is not valid JSON"})");
  cli.closeInput();
  EXPECT_EQ(cli.wait(), 0);
  // All answers were taken by readLine(), so anything left here would be output nobody asked for.
  EXPECT_EQ(cli.out(), "");
}

TEST(CliLines, MalformedLinesGetAnErrorLineAndTheProcessGoesOn) {
  Cli cli({});
  // Pairs of request and expected message, the message escaped as it stands in the JSON answer;
  // "ok" marks the one line that must succeed. The text with a NUL inside needs its explicit
  // length of 13, as a plain literal would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "request is not valid JSON"},
      {"[1, 2]", "request must be a JSON object"},
      {"\"cmd\"", "request must be a JSON object"},
      {R"({"args": {}})", R"(request needs \"cmd\", the command name as a string)"},
      {R"({"cmd": 5})", R"(request needs \"cmd\", the command name as a string)"},
      {R"({"cmd": "formatUsd", "args": [1]})",
       "the arguments of 'formatUsd' must be a JSON object"},
      {R"({"cmd": "formatUsd", "args": {}})", "field 'x' is missing"},
      {"{\"cmd\": \"translate\", \"args\": {\"text\": \"\xff\xfe\"}}", "request is not valid JSON"},
      {"{\"cmd\": \"translate\", \"args\": {\"text\": \"\xed\xa0\x80\"}}",
       "request is not valid JSON"},
      {std::string("{\"cmd\": \"x\0\"}", 13), "request is not valid JSON"},
      {std::string(3 << 20, '['), "request line too long"},
      {std::string(100000, '[') + std::string(100000, ']'), "request nests deeper than 64 levels"},
      // Copying these arguments would overflow the stack.
      {R"({"cmd": "formatUsd", "args": {"x": )" + std::string(5000, '[') + std::string(5000, ']') +
           "}}",
       "request nests deeper than 64 levels"},
      {R"({"cmd": "formatUsd", "args": {"x": 1, "y": )" + std::string(62, '[') +
           std::string(62, ']') + "}}",
       "ok"},  // 64 levels with the request and its arguments
      {std::string(R"({"cmd": "formatUsd", "args": {"x": 1}})") + '\0' + "garbage",
       "request is not valid JSON"},
  };
  // One process takes all the lines, so each case also shows that the one before left nothing
  // behind, such as the rest of the 3 MiB line.
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line.substr(0, 60));
    cli.write(line + "\n");
    std::string answer = cli.readLine();
    if (message == "ok") {
      EXPECT_EQ(answer, R"({"ok":"$1.00"})");
    } else {
      EXPECT_EQ(answer, R"({"error":")" + message + R"("})");
    }
  }
  cli.write(R"({"cmd": "formatUsd", "args": {"x": -1.5}})"
            "\n");
  EXPECT_EQ(cli.readLine(), R"({"ok":"-$1.50"})");
  cli.write(R"({"cmd": "formatUsd", "args": {"x": 1}})");  // a last line without line feed
  cli.closeInput();
  EXPECT_EQ(cli.wait(), 0);
  EXPECT_EQ(cli.out(), "{\"ok\":\"$1.00\"}\n");
}

// The process holds passwords and phrases: no core file may be written of it.
TEST(CliLines, TheProcessWritesNoCoreFile) {
  Cli cli({});
  cli.write(R"({"cmd": "formatUsd", "args": {"x": 1}})"
            "\n");
  ASSERT_EQ(cli.readLine(), R"({"ok":"$1.00"})");  // past the start
  // Must be read while the child still waits for input, since the entry goes away once the process
  // has been reaped.
  std::ifstream limits("/proc/" + std::to_string(cli.pid()) + "/limits");
  std::string line;
  bool found = false;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max core file size")) continue;
    found = true;
    // The label is cut off first, as its own words would otherwise be read as the two limits.
    std::istringstream fields(line.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << line;
    EXPECT_EQ(hard, "0") << line;
  }
  // If the file could not be opened or had no such line, the loop would check nothing and the test
  // would pass without this.
  EXPECT_TRUE(found);
  EXPECT_EQ(cli.wait(), 0);
}

TEST(CliLines, TheChosenLanguageIsKeptForTheNextStart) {
  // Passed to each run, so no Cli removes it and the language chosen by the first process is there
  // for the second. In the third, --lang takes precedence over the stored choice.
  std::filesystem::path dir = Cli::temporaryDir();
  {
    Cli cli({}, dir);
    cli.write(R"({"cmd": "setLanguage", "args": {"code": "ru"}})"
              "\n");
    EXPECT_EQ(cli.readLine(), R"({"ok":"ru"})");
    EXPECT_EQ(cli.wait(), 0);
  }
  {
    Cli cli({"parseAmount", R"({"text": "", "decimals": 2})"}, dir);
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.err(), "Неверная сумма\n");
  }
  {
    Cli cli({"--lang", "uk", "parseAmount", R"({"text": "", "decimals": 2})"}, dir);
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.err(), "Невірна сума\n");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quarnel
