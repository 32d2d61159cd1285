/*
 * Sends HTTP requests and turns what comes back into JSON, text or an exception. getJson, postJson
 * and postText build a request and hand it to fetchWithTimeout, which sets the time limit, repeats
 * on status 429 and translates transport failures. The status and body are judged only after that,
 * so a failed status reaches callers as HttpError and an unusable body as badAnswer. jsonRpc
 * builds on postJson and also looks for an error inside a successful answer. Nothing is remembered
 * between calls.
 */
#include "chains/http_access.h"

#include <cctype>

#include "core/event_loop.h"
#include "core/translate.h"

namespace quarnel {

namespace {

// Limits only the message of HttpError; body() still gives the whole text.
constexpr std::size_t kShownBodyChars = 200;
constexpr int kRateLimitRetries = 3;

// The first `count` characters (code points) of UTF-8 text; a broken sequence counts as one.
std::string leadingChars(std::string_view text, std::size_t count) {
  // `at` rests on a character boundary after each round: one step takes the first byte, the inner
  // loop takes the continuation bytes (10xxxxxx). For "їa" (D1 97 61) and a count of 1 it stops at
  // 2, so the letter is not cut in half.
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

// An API key is a credential: error texts reach the screen and logs, so its value is left out.
std::string withoutApiKey(std::string_view url) {
  std::string out(url);
  for (std::string_view name : {"apikey=", "apiKey="}) {
    // The search is case-sensitive, hence the two spellings. Resuming at `at + 1` moves past the
    // current hit, so the loop ends even when the value is empty.
    for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at + 1)) {
      // Counts only at the start of a parameter: "?myapikey=1" stays as it is. Testing for 0 first
      // keeps `at - 1` in range.
      if (at == 0 || (out[at - 1] != '?' && out[at - 1] != '&')) continue;
      std::size_t start = at + name.size();
      // The value runs to the next parameter, the fragment or the end: "?apikey=abc&x=1" becomes
      // "?apikey=…&x=1".
      std::size_t end = out.find_first_of("&#", start);
      if (end == std::string::npos) end = out.size();
      out.replace(start, end - start, "…");
    }
  }
  return out;
}

bool success(int status) {
  return status >= 200 && status <= 299;
}

// The status is tested before parsing, so an HTML page sent with a 502 is reported as HttpError
// and not as "not JSON".
Json readJson(const HttpResponse& response, const std::string& url) {
  if (!success(response.status)) throw HttpError(response.status, response.body, url);
  return parseAnswer(response.body, url);
}

}  // namespace

// The base class is initialised before the members, so leadingChars reads `body` before it is
// moved into body_.
HttpError::HttpError(int status, std::string body, const std::string& url)
    : std::runtime_error("HTTP " + std::to_string(status) + " from " + withoutApiKey(url) + ": " +
                         leadingChars(body, kShownBodyChars)),
      status_(status),
      body_(std::move(body)) {}

std::string hostOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drops a user name and password, which must not show up in messages. The path is cut off first,
  // so an "@" in the path or query is not mistaken for this one: "u:p@node:8545/a@b" gives
  // "node:8545".
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::string encodeQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // A plain char may be negative, which std::isalnum does not accept and which would spoil the
    // index into kHex. A space (0x20) becomes "%20".
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

UserError badAnswer(std::string_view url, std::string_view detail) {
  return UserError(translate("Неправильна відповідь від {0}: {1}", {hostOf(url), detail}));
}

Json parseAnswer(std::string_view body, std::string_view url) {
  // Measured on the raw text, so an answer nested too deeply is turned away before parseJson has
  // to descend into it.
  if (!nestsWithin(body, kMaxAnswerDepth)) throw badAnswer(url, "nested too deeply");
  auto value = parseJson(body);
  if (!value) throw badAnswer(url, "not JSON");
  return std::move(*value);
}

Task<HttpResponse> fetchWithTimeout(Http& http, HttpRequest request) {
  // Replaces whatever time-out the caller put in the request.
  request.timeoutMs = kFetchTimeoutMs;
  for (int retries = 0;; ++retries) {
    HttpResponse response;
    std::string failure;
    bool failed = false;
    bool aborted = false;
    bool refused = false;
    try {
      // `request` is passed without a move because a repeat sends it again and the messages below
      // need its URL.
      response = co_await http.send(request);
    } catch (const HttpTransportError& e) {
      failed = true;
      aborted = e.aborted();
      refused = e.failure() == HttpFailure::refused;
      failure = e.what();
    } catch (const std::exception& e) {
      failed = true;
      failure = e.what();
    }
    if (failed) {
      if (aborted)
        throw NoAnswerError(translate("Сервер не відповідає: {0}", {hostOf(request.url)}));
      if (failure.empty()) failure = "request failed";
      std::string message = translate("Немає з'єднання з {0}: {1}", {hostOf(request.url), failure});
      // Deliberately without the NoAnswer mark: nothing was sent, so a caller that catches
      // NoAnswer after a broadcast does not treat it as possibly delivered.
      if (refused) throw UserError(message);
      throw NoAnswerError(message);
    }
    // Only a 429 answer is repeated, never a transport failure, since that request may already
    // have taken effect. With four attempts of 15000 ms and 4800 ms of waiting, a call can last
    // about 65 seconds.
    if (response.status != 429 || retries == kRateLimitRetries) co_return response;
    co_await sleep(800 * (retries + 1));
  }
}

Task<Json> getJson(Http& http, std::string url, HttpHeaders headers) {
  HttpRequest request;
  // Copied, because readJson needs the URL after the request has been moved away.
  request.url = url;
  request.headers = std::move(headers);
  HttpResponse response = co_await fetchWithTimeout(http, std::move(request));
  co_return readJson(response, url);
}

Task<Json> postJson(Http& http, std::string url, Json value, HttpHeaders headers) {
  HttpHeaders all{{"content-type", "application/json"}};
  for (auto& header : headers) all.push_back(std::move(header));
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(all);
  request.body = dumpJson(value);
  HttpResponse response = co_await fetchWithTimeout(http, std::move(request));
  co_return readJson(response, url);
}

Task<std::string> postText(Http& http, std::string url, std::string text) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"content-type", "text/plain"}};
  request.body = std::move(text);
  HttpResponse response = co_await fetchWithTimeout(http, std::move(request));
  if (!success(response.status)) throw HttpError(response.status, response.body, url);
  co_return std::move(response.body);
}

// Members of an unexpected type are skipped instead of raising a second error. {"code": -32000}
// alone gives the message "JSON-RPC error -32000", and an `error` that is a plain string becomes
// the message with code 0.
JsonRpcError jsonRpcErrorOf(const Json& error) {
  std::int64_t code = 0;
  std::string message;
  Json data;
  if (error.is_object()) {
    if (auto it = error.find("code"); it != error.end() && it->is_number_integer())
      code = it->get<std::int64_t>();
    if (auto it = error.find("message"); it != error.end() && it->is_string())
      message = it->get<std::string>();
    if (auto it = error.find("data"); it != error.end()) data = *it;
  } else if (error.is_string()) {
    message = error.get<std::string>();
  }
  if (message.empty()) message = "JSON-RPC error " + std::to_string(code);
  return JsonRpcError(code, message, std::move(data));
}

Task<Json> jsonRpc(Http& http, std::string endpoint, std::string method, Json params) {
  Json call = Json::object();  // not a braced list inside co_await: gcc 12 miscompiles those
  call["jsonrpc"] = "2.0";
  call["id"] = 1;
  call["method"] = std::move(method);
  call["params"] = std::move(params);
  // A non-success status raises HttpError here, even when its body holds a JSON-RPC error.
  Json answer = co_await postJson(http, endpoint, std::move(call));
  if (!answer.is_object()) throw badAnswer(endpoint, "the JSON-RPC answer is not an object");
  // "error": null counts as success.
  if (auto error = answer.find("error"); error != answer.end() && !error->is_null())
    throw jsonRpcErrorOf(*error);
  auto result = answer.find("result");
  // A missing result and a null result look the same to the caller.
  co_return result == answer.end() ? Json() : *result;
}

}  // namespace quarnel
