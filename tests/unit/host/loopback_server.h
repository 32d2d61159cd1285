#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the HTTP client's tests: keep-alive connections, one
// thread each, answers chosen by a handler, and a record of what arrived.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::test {

struct ServerRequest {
  std::string method;
  std::string target;                          ///< path and query as sent
  std::map<std::string, std::string> headers;  ///< lower-case names
  std::string body;
};

struct ServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  ///< send the body chunked, without a length
  bool hang = false;     ///< never answer (until the client goes or the server stops)
};

class LoopbackServer {
 public:
  using Handler = std::function<ServerResponse(const ServerRequest&)>;

  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0)
      throw std::runtime_error("loopback server: cannot listen");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& thread : connections) thread.join();
    ::close(listener_);
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  /// TCP connections accepted so far.
  [[nodiscard]] int connections() const { return accepted_.load(); }
  [[nodiscard]] std::vector<ServerRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd waiter{listener_, POLLIN, 0};
      if (poll(&waiter, 1, 20) <= 0) continue;
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  // Waits for bytes; false when the server stops or the peer is gone.
  bool receive(int client, std::string& buffer) {
    while (!stopping_) {
      pollfd waiter{client, POLLIN, 0};
      int ready = poll(&waiter, 1, 20);
      if (ready == 0) continue;
      if (ready < 0) return false;
      char chunk[4096];
      ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  void serve(int client) {
    std::string buffer;
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!receive(client, buffer)) return finish(client);
      ServerRequest request;
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      size_t lineEnd = head.find("\r\n");
      std::string line = head.substr(0, lineEnd);
      size_t space1 = line.find(' '), space2 = line.rfind(' ');
      request.method = line.substr(0, space1);
      request.target = line.substr(space1 + 1, space2 - space1 - 1);
      size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (position < head.size()) {
        size_t next = head.find("\r\n", position);
        if (next == std::string::npos) next = head.size();
        std::string field = head.substr(position, next - position);
        size_t colon = field.find(':');
        if (colon != std::string::npos) {
          std::string name = field.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          size_t valueStart = field.find_first_not_of(' ', colon + 1);
          request.headers[name] = valueStart == std::string::npos ? "" : field.substr(valueStart);
        }
        position = next + 2;
      }
      size_t length = 0;
      if (auto it = request.headers.find("content-length"); it != request.headers.end())
        length = std::stoul(it->second);
      while (buffer.size() < length)
        if (!receive(client, buffer)) return finish(client);
      request.body = buffer.substr(0, length);
      buffer.erase(0, length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      ServerResponse response = handler_(request);
      if (response.hang) {
        std::string ignored;
        while (receive(client, ignored)) {
        }
        return finish(client);
      }
      std::string out = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\n";
      for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
      if (response.chunked) {
        out += "Transfer-Encoding: chunked\r\n\r\n";
        for (size_t i = 0; i < response.body.size(); i += 1000) {
          std::string piece = response.body.substr(i, 1000);
          char size[16];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          out += size + piece + "\r\n";
        }
        out += "0\r\n\r\n";
      } else {
        out +=
            "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n" + response.body;
      }
      if (!sendAll(client, out)) return finish(client);
    }
  }

  static bool sendAll(int client, std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(client, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  static void finish(int client) { ::close(client); }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<ServerRequest> requests_;
};

}  // namespace quarnel::test
