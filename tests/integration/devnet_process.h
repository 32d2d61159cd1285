#pragma once
// Starts tests/devnet/server.mjs on a free loopback port for the life of the object and waits
// for its "devnet ready at URL" line. Used by the integration tests and the benchmarks.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quarnel::test {

class DevnetProcess {
 public:
  /// Why the devnet cannot run here (no node, no npm packages), or nothing when it can.
  static std::optional<std::string> unavailable(const std::filesystem::path& sourceDir) {
    if (!std::filesystem::exists(sourceDir / "tests" / "node_modules" / "@scure" / "btc-signer"))
      return "the test packages are not installed (cd tests && npm ci)";
    if (std::system("node --version >/dev/null 2>&1") != 0) return "node is not installed";
    return std::nullopt;
  }

  /// Starts the devnet; throws std::runtime_error when it does not come up within 300 s (a
  /// bound only a hung start reaches: four anvil nodes on a loaded machine can take long).
  explicit DevnetProcess(const std::filesystem::path& sourceDir) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("devnet: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string server = (sourceDir / "tests" / "devnet" / "server.mjs").string();
    std::vector<std::string> args = {"node", server, "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("devnet: cannot start node");
    }
    output_ = out[0];
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    const std::regex ready("devnet ready at (http://[^ \\r\\n]+)");
    std::smatch match;
    while (!std::regex_search(text, match, ready)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      pollfd fd{output_, POLLIN, 0};
      if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) {
        stop();
        throw std::runtime_error("devnet did not start:\n" + text);
      }
      char buffer[4096];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) {
        stop();
        throw std::runtime_error("devnet exited:\n" + text);
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    url_ = match[1];
    // Keep reading what it prints, so that a full pipe never stalls it.
    drain_ = std::thread([fd = output_] {
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

  ~DevnetProcess() { stop(); }
  DevnetProcess(const DevnetProcess&) = delete;
  DevnetProcess& operator=(const DevnetProcess&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) {
      close(output_);
      output_ = -1;
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string url_;
  std::thread drain_;
};

}  // namespace quarnel::test
