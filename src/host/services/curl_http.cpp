/*
 * Runs HTTP requests on one helper thread that drives a curl multi handle, while callers wait in
 * coroutines. CurlHttp::send validates a request, wraps it in a Transfer and submits it; run picks
 * it up, startHop gives it an easy handle, and finishHop either settles the promise or passes it
 * to redirect, which starts the next hop. The mutex guards incoming, cancels and stopping, through
 * which the two sides talk. The active map belongs to the helper thread, so the hop methods take
 * no lock.
 */
#include "host/services/curl_http.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/event_loop.h"

namespace quarnel::host {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts the characters HTTP allows in a method or header name. Spaces, colons and line breaks
// fail, since they would change how the request is split up; so does an empty name.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A line break inside a value would start a further header line, and a zero byte would cut the C
// string handed to curl. An empty value passes.
bool isHeaderValue(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpTransportError failure(HttpFailure kind, const std::string& message) {
  return HttpTransportError(kind, message);
}

}  // namespace

// One request through all its hops. curl keeps raw pointers to this object, its error buffer and
// its body, so it must stay at one address while a handle is in use.
struct Transfer {
  std::uint64_t id = 0;
  Promise<HttpResponse> promise;
  std::string method;
  HttpHeaders headers;
  std::string body;
  Url url;
  int redirects = 0;
  std::optional<SteadyTime> deadline;
  std::size_t maxBody = 0;

  HeaderList headerList;  // declared first: it must outlive the handle that points to it
  EasyHandle easy;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string responseBody;
  HttpHeaders responseHeaders;
  std::size_t headerBytes = 0;
  bool bodyTooLarge = false;
  bool headersTooLarge = false;

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    // Checked before the append: with a limit of 100 and 90 bytes held, a chunk of 10 is kept and
    // one of 11 aborts.
    if (t.responseBody.size() + n > t.maxBody) {
      t.bodyTooLarge = true;
      return 0;  // aborts the transfer
    }
    t.responseBody.append(data, n);
    return n;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    // A new status line does not reset this count, so interim responses and the final one share
    // the limit; startHop resets it.
    t.headerBytes += n;
    if (t.headerBytes > kMaxHeaderBytes) {
      t.headersTooLarge = true;
      return 0;
    }
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      t.responseHeaders.clear();  // a new response begins (after a 100 Continue, say)
      return n;
    }
    size_t colon = line.find(':');
    // Lines without a name, such as the blank one that ends the headers, are skipped, but n is
    // still returned because curl takes another count as an error.
    if (colon == std::string_view::npos || colon == 0) return n;
    // The lower-case name is what finishHop looks for: "Location: /v2" is stored as "location"
    // with the value "/v2".
    t.responseHeaders.emplace_back(lowerCase(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
    return n;
  }
};

struct CurlHttp::Engine {
  HttpScope scope;
  CurlHttpOptions options;
  MultiHandle multi;
  std::atomic<std::uint64_t> nextId{1};

  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> cancels;
  bool stopping = false;

  std::map<std::uint64_t, std::unique_ptr<Transfer>> active;  // helper thread only
  std::thread thread;

  Engine(HttpScope s, CurlHttpOptions o) : scope(std::move(s)), options(o) {
    initCurl();
    multi.reset(curl_multi_init());
    if (!multi) throw std::runtime_error("curl_multi_init failed");
    // By default the connection cache shrinks with the transfers in flight, so after a burst
    // (all chains loading at once) most connections were closed and opened again next time.
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 32L);
    thread = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    // Without the wake-up the helper could sit in curl_multi_poll for up to a second. The join
    // waits until run has rejected what was left; only then are the members destroyed.
    curl_multi_wakeup(multi.get());
    thread.join();
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        incoming.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    // Still set only when the engine was stopping. The helper may no longer look at the queue, so
    // the promise is settled here.
    if (transfer) {
      transfer->promise.reject(
          std::make_exception_ptr(failure(HttpFailure::failed, "http client closed")));
      return;
    }
    curl_multi_wakeup(multi.get());
  }

  void cancel(std::uint64_t id) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      cancels.push_back(id);
    }
    curl_multi_wakeup(multi.get());
  }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> started;
      std::vector<std::uint64_t> cancelled;
      bool stop;
      {
        std::lock_guard lock(mutex);
        started.swap(incoming);
        cancelled.swap(cancels);
        stop = stopping;
      }
      for (auto& transfer : started) {
        std::uint64_t id = transfer->id;
        active.emplace(id, std::move(transfer));
        startHop(id);
      }
      // Cancels come after the new transfers: when id 7 is submitted and cancelled in the same
      // round, it is already in active and gets rejected. The other way round its cancel would be
      // lost.
      for (auto id : cancelled) {
        if (active.count(id)) fail(id, failure(HttpFailure::cancelled, "request cancelled"));
      }
      if (stop) break;

      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        char* privateData = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
        // The id and the result are read before finishHop runs, as the message is no longer valid
        // once its handle is removed.
        finishHop(reinterpret_cast<Transfer*>(privateData)->id, message->data.result);
      }
      // A wake-up sent before this call is remembered by curl and ends the wait at once, so work
      // queued since the swap above is not left lying.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
    while (!active.empty())
      fail(active.begin()->first, failure(HttpFailure::failed, "http client closed"));
    std::lock_guard lock(mutex);
    for (auto& transfer : incoming)
      transfer->promise.reject(
          std::make_exception_ptr(failure(HttpFailure::failed, "http client closed")));
    incoming.clear();
  }

  // Takes the transfer out of the multi handle and of the active set.
  std::unique_ptr<Transfer> detach(std::uint64_t id) {
    auto it = active.find(id);
    if (it == active.end()) return nullptr;
    auto transfer = std::move(it->second);
    active.erase(it);
    if (transfer->easy) curl_multi_remove_handle(multi.get(), transfer->easy.get());
    return transfer;
  }

  // Destroys the transfer at the end, so a reference to it is dead after this call; the hop
  // methods therefore return right away.
  void fail(std::uint64_t id, const HttpTransportError& error) {
    if (auto transfer = detach(id)) transfer->promise.reject(std::make_exception_ptr(error));
  }

  void startHop(std::uint64_t id) {
    Transfer& t = *active.at(id);
    if (t.easy) {
      curl_multi_remove_handle(multi.get(), t.easy.get());
      t.easy.reset();
    }
    t.responseBody.clear();
    t.responseHeaders.clear();
    t.headerBytes = 0;
    t.errorBuffer[0] = '\0';

    long timeoutMs = 0;
    if (t.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      *t.deadline - std::chrono::steady_clock::now())
                      .count();
      // Milliseconds are cut down, so 0.6 ms left counts as 0 and fails here; passing 0 on would
      // tell curl to wait without limit. The deadline covers all hops: of 10000 ms, a first hop of
      // 4000 leaves 6000 for the next.
      if (left <= 0) return fail(id, failure(HttpFailure::timedOut, "request timed out"));
      timeoutMs = static_cast<long>(left);
    }

    t.easy.reset(curl_easy_init());
    if (!t.easy) return fail(id, failure(HttpFailure::failed, "curl_easy_init failed"));
    CURL* e = t.easy.get();
    std::string urlText = t.url.text();
    curl_easy_setopt(e, CURLOPT_URL, urlText.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, t.url.scheme.c_str());
    // Redirects come back to finishHop, so that redirect can check the target against the scope
    // before it is contacted.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from folding dot segments, so the path sent is the one in the checked URL.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_USERAGENT, "Quarnel");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(&t));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.maxBody));
    if (timeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    // A proxy from the environment must not stand between us and a loopback devnet.
    if (isLoopbackHost(t.url.host)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

    HeaderList list;
    auto append = [&list](const std::string& line) {
      // On failure the old list stays intact and owned. On success curl returns the head, which is
      // the same pointer for a non-empty list, so it is released first; reset alone would free it.
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown) {
        (void)list.release();
        list.reset(grown);
      }
      return grown != nullptr;
    };
    bool ok = append("Expect:");
    // curl reads "Name:" as a request to drop the header and "Name;" as one to send it empty,
    // hence the two forms.
    for (const auto& [name, value] : t.headers)
      ok = ok && append(value.empty() ? name + ";" : name + ": " + value);
    if (!ok) return fail(id, failure(HttpFailure::failed, "out of memory"));
    t.headerList = std::move(list);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList.get());

    if (t.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (t.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      if (t.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, t.method.c_str());
      }
      // POSTFIELDS makes a request a POST and CUSTOMREQUEST replaces just the word, so a PUT
      // carries its body this way. An empty POST sets it too, or curl would read the body from
      // standard input. The bytes are not copied: they must stay in t.body.
      if (t.method == "POST" || !t.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
      }
    }
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
      t.easy.reset();
      return fail(id, failure(HttpFailure::failed, "curl_multi_add_handle failed"));
    }
  }

  void finishHop(std::uint64_t id, CURLcode code) {
    Transfer& t = *active.at(id);
    if (code != CURLE_OK) {
      // onBody and onHeader abort with the same write error, so the flags tell the causes apart
      // and are checked before the code.
      if (t.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return fail(id, failure(HttpFailure::failed, "response body larger than " +
                                                         std::to_string(t.maxBody) + " bytes"));
      if (t.headersTooLarge)
        return fail(id, failure(HttpFailure::failed, "response headers too large"));
      std::string message = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(code);
      if (code == CURLE_OPERATION_TIMEDOUT)
        return fail(id, failure(HttpFailure::timedOut, message));
      return fail(id, failure(HttpFailure::failed, message));
    }
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    auto location = findHeader(t.responseHeaders, "location");
    if (isRedirect(status) && location && !location->empty())
      return redirect(id, status, *location);

    HttpResponse response;
    response.status = static_cast<int>(status);
    response.headers = std::move(t.responseHeaders);
    response.body = std::move(t.responseBody);
    response.url = t.url.text();
    if (auto transfer = detach(id)) transfer->promise.resolve(std::move(response));
  }

  void redirect(std::uint64_t id, long status, const std::string& location) {
    Transfer& t = *active.at(id);
    if (t.redirects >= options.maxRedirects)
      return fail(id, failure(HttpFailure::failed, "too many redirects"));
    auto target = resolveUrl(t.url, location);
    if (!target || !scope.admits(*target)) {
      return fail(id,
                  failure(HttpFailure::refused, scopeRefusal(target ? target->text() : location)));
    }
    // As browsers do: 303 turns into GET, and so do 301 and 302 after a POST.
    if ((status == 303 && t.method != "HEAD") ||
        ((status == 301 || status == 302) && t.method == "POST")) {
      // The body is dropped, so the headers describing it go too. A 307 or 308, or a 301 after
      // PUT, keeps method and body.
      t.method = "GET";
      t.body.clear();
      std::erase_if(t.headers, [](const auto& header) {
        auto name = lowerCase(header.first);
        return name == "content-type" || name == "content-length" || name == "content-encoding" ||
               name == "content-language";
      });
    }
    // Keys and tokens meant for one service never travel to another.
    if (target->origin() != t.url.origin()) {
      // A list of what may stay, so an unknown key header is dropped as well. Content-type stays
      // since a 307 may repeat the body. The others are gone for good, even if a later hop returns
      // to the first origin.
      std::erase_if(t.headers, [](const auto& header) {
        auto name = lowerCase(header.first);
        return name != "accept" && name != "accept-language" && name != "content-type";
      });
    }
    t.url = std::move(*target);
    ++t.redirects;
    startHop(id);
  }
};

CurlHttp::CurlHttp(HttpScope scope, CurlHttpOptions options)
    : engine_(std::make_shared<Engine>(std::move(scope), options)) {}

CurlHttp::~CurlHttp() = default;

Task<HttpResponse> CurlHttp::send(HttpRequest request, std::stop_token cancel) {
  if (cancel.stop_requested()) throw failure(HttpFailure::cancelled, "request cancelled");
  auto url = engine_->scope.admit(request.url);
  if (!url) throw failure(HttpFailure::refused, scopeRefusal(request.url));
  if (!isToken(request.method))
    throw failure(HttpFailure::failed, "invalid request method: " + request.method);
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isHeaderValue(value))
      throw failure(HttpFailure::failed, "invalid request header: " + name);
  }

  auto transfer = std::make_unique<Transfer>();
  transfer->id = engine_->nextId++;
  transfer->method = std::move(request.method);
  transfer->headers = std::move(request.headers);
  transfer->body = std::move(request.body);
  transfer->url = std::move(*url);
  transfer->maxBody = engine_->options.maxBodyBytes;
  if (request.timeoutMs > 0)
    transfer->deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(request.timeoutMs);
  const std::uint64_t id = transfer->id;
  // Taken before submit, since from then on the helper thread owns the transfer and may already
  // have destroyed it.
  auto future = transfer->promise.future();

  // Real I/O is under way: a loop on virtual time must wait for it instead of jumping ahead.
  EventLoop::WorkGuard busy(EventLoop::current());
  engine_->submit(std::move(transfer));
  std::weak_ptr<Engine> weakEngine = engine_;
  auto cancelTransfer = [weakEngine, id] {
    if (auto engine = weakEngine.lock()) engine->cancel(id);
  };
  // A coroutine destroyed while it waits takes its request with it.
  struct CancelUnlessDone {
    decltype(cancelTransfer) cancel;
    bool done = false;
    ~CancelUnlessDone() {
      // Also runs when the await throws; the id is then not in active, so the cancel does nothing.
      if (!done) cancel();
    }
  } abandon{cancelTransfer};
  // Registered after submit, so the transfer is queued before a cancel for it. If stop was
  // requested meanwhile, the callback runs right here.
  std::stop_callback onCancel(cancel, cancelTransfer);
  HttpResponse response = co_await std::move(future);
  abandon.done = true;
  co_return response;
}

}  // namespace quarnel::host
