/*
 * Connects the engine's HTTP requests and store writes to JavaScript and brings the answers back
 * to the coroutines that wait for them. Both directions use an id: a promise is parked under it in
 * a map, JavaScript gets the id with the work, and settle or fail later finds the promise by it
 * and completes the wait. Store reads never cross over; they come from a document in memory that
 * open fills from the records given at start and that each change updates before it is sent.
 */
#include "web_platform.h"

#include <emscripten.h>

#include <cstdint>

#include "core/errors.h"
#include "core/json.h"
#include "core/translate.h"

// The JavaScript side, in web/worker.js.
// clang-format off
EM_JS(void, quarnel_js_http_send,
      (int id, const char* method, const char* url, const char* headers, const char* body,
       int bodyLength, int timeoutMs),
      {
        self.quarnelHost.httpSend(id, UTF8ToString(method), UTF8ToString(url),
                                  UTF8ToString(headers), HEAPU8.slice(body, body + bodyLength),
                                  timeoutMs);
      });
EM_JS(void, quarnel_js_http_abort, (int id), { self.quarnelHost.httpAbort(id); });
EM_JS(void, quarnel_js_store_write, (int id, const char* changes),
      { self.quarnelHost.storeWrite(id, UTF8ToString(changes)); });
// clang-format on

namespace quarnel::web {

namespace {

std::map<int, Promise<HttpResponse>>& pendingHttp() {
  static std::map<int, Promise<HttpResponse>> pending;
  return pending;
}

// The promised string is the error text; an empty one means the write succeeded.
std::map<int, Promise<std::string>>& pendingWrites() {
  static std::map<int, Promise<std::string>> pending;
  return pending;
}

// Requests and writes draw on the same counter, starting at 1. An answer that arrives late finds
// no entry, instead of completing a newer operation.
int nextId() {
  static int id = 0;
  return ++id;
}

// Forgets a pending entry when its awaiting coroutine ends, however it ends.
template <class Map>
struct Forget {
  Map& map;
  int id;
  ~Forget() { map.erase(id); }
};

}  // namespace

Task<HttpResponse> FetchHttp::send(HttpRequest request, std::stop_token cancel) {
  if (!scope_.admit(request.url)) {
    throw HttpTransportError(HttpFailure::refused, host::scopeRefusal(request.url));
  }
  // Checked before an id is taken, so a request cancelled in advance leaves no entry and never
  // reaches JavaScript.
  if (cancel.stop_requested())
    throw HttpTransportError(HttpFailure::cancelled, "request cancelled");
  const int id = nextId();
  Promise<HttpResponse> promise;
  auto future = promise.future();
  // The entry must exist before JavaScript hears of the id, or an early answer would be dropped.
  // Resolving this copy of the promise completes the future taken above.
  pendingHttp().emplace(id, promise);
  Forget<std::map<int, Promise<HttpResponse>>> forget{pendingHttp(), id};
  Json headers = Json::array();
  // Pairs in an array, not an object, so repeated header names and their order survive.
  for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
  // The temporary strings live until the call returns, which is enough because JavaScript copies
  // them and the body during the call. The body goes with its length and may contain zero bytes.
  quarnel_js_http_send(id, request.method.c_str(), request.url.c_str(), dumpJson(headers).c_str(),
                       request.body.data(), static_cast<int>(request.body.size()),
                       request.timeoutMs);
  // Registered after sending, since a stop already requested runs the callback at once and there
  // must be a request to abort. Aborting does not end the wait; that takes a later settle or fail.
  std::stop_callback onCancel(cancel, [id] { quarnel_js_http_abort(id); });
  HttpResponse response = co_await std::move(future);
  // After a redirect the final URL may lie outside the scope, so it is checked again and the
  // response withheld if refused. An unchanged URL has already been admitted.
  if (!response.url.empty() && response.url != request.url && !scope_.admit(response.url)) {
    throw HttpTransportError(HttpFailure::refused, host::scopeRefusal(response.url));
  }
  co_return response;
}

void FetchHttp::settle(int id, HttpResponse response) {
  auto it = pendingHttp().find(id);
  if (it != pendingHttp().end()) it->second.resolve(std::move(response));
}

void FetchHttp::fail(int id, HttpFailure failure, const std::string& message) {
  auto it = pendingHttp().find(id);
  if (it != pendingHttp().end()) {
    // The exception is rethrown at the co_await in send, so its caller sees it like a refusal made
    // there.
    it->second.reject(std::make_exception_ptr(HttpTransportError(failure, message)));
  }
}

std::unique_ptr<LocalStorageStore> LocalStorageStore::open(const Json& records,
                                                           const StoreShapeCheck& check) {
  Json doc = Json::object();
  if (records.is_object()) {
    for (const auto& [name, text] : records.items()) {
      // Browser storage may hold records of other origin in use, so those without the prefix are
      // passed over.
      if (!name.starts_with(kStorePrefix) || !text.is_string()) continue;
      std::optional<std::string> repeated;
      auto parsed = parseJsonUniqueKeys(text.get<std::string>(), &repeated);
      // A repeated key is treated as damage, because an ordinary parse would silently keep just
      // one of the values.
      if (!parsed || repeated) {
        throw UserError(translate(
            "Дані гаманця в сховищі браузера пошкоджено: запис «{0}» має неправильний формат. "
            "Програму зупинено, нічого не змінено.",
            {name}));
      }
      // Keys lose the prefix in memory, so prefix + "accounts" is read as "accounts"; writes and
      // messages put it back.
      doc[name.substr(std::string_view(kStorePrefix).size())] = std::move(*parsed);
    }
  }
  if (check) {
    if (auto damage = check(doc)) {
      if (damage->missing) {
        throw UserError(translate(
            "Дані гаманця в сховищі браузера пошкоджено: у них є гаманці, але немає запису «{0}», "
            "яким перевіряється пароль. Програму зупинено, нічого не змінено.",
            {kStorePrefix + damage->key}));
      }
      throw UserError(translate(
          "Дані гаманця в сховищі браузера пошкоджено: запис «{0}» має неправильний формат. "
          "Програму зупинено, нічого не змінено.",
          {kStorePrefix + damage->key}));
    }
  }
  return std::unique_ptr<LocalStorageStore>(new LocalStorageStore(std::move(doc)));
}

std::optional<Json> LocalStorageStore::get(std::string_view key) const {
  auto it = doc_.find(key);
  if (it == doc_.end()) return std::nullopt;
  // Gives a copy, so later changes to the store do not reach the caller's value.
  return *it;
}

bool LocalStorageStore::has(std::string_view key) const {
  return doc_.contains(key);
}

std::vector<std::string> LocalStorageStore::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, value] : doc_.items()) out.push_back(key);
  return out;
}

Task<void> LocalStorageStore::setMany(std::vector<std::pair<std::string, Json>> entries) {
  Json changes = {{"set", Json::object()}, {"remove", Json::array()}};
  for (auto& [key, value] : entries) {
    // The text must be made before the value is moved on the next line. If a key occurs twice, the
    // later entry wins in both places.
    changes["set"][kStorePrefix + key] = dumpJson(value);
    doc_[key] = std::move(value);
  }
  // One message carries all entries. A get made while it is pending already sees the new values.
  co_await write(std::move(changes));
}

Task<void> LocalStorageStore::remove(std::string key) {
  // An absent key is no error, and the removal is still sent.
  doc_.erase(key);
  Json changes = {{"set", Json::object()}, {"remove", Json::array({kStorePrefix + key})}};
  co_await write(std::move(changes));
}

Task<void> LocalStorageStore::write(Json changes) {
  const int id = nextId();
  Promise<std::string> promise;
  auto future = promise.future();
  pendingWrites().emplace(id, promise);
  Forget<std::map<int, Promise<std::string>>> forget{pendingWrites(), id};
  quarnel_js_store_write(id, dumpJson(changes).c_str());
  std::string error = co_await std::move(future);
  if (!error.empty()) {
    throw UserError(translate("Не вдалося зберегти дані в сховищі браузера: {0}", {error}));
  }
}

// Failure also arrives as a resolved string, which leaves it to write to put the text into a
// translated message.
void LocalStorageStore::settle(int id, const std::string& error) {
  auto it = pendingWrites().find(id);
  if (it != pendingWrites().end()) it->second.resolve(error);
}

}  // namespace quarnel::web
