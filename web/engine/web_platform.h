#pragma once
// The engine's platform in a browser's Web Worker: HTTP through fetch, the store in the page's
// local storage. The worker script (web/worker.js) provides the JavaScript side of each call
// and calls back into the exported functions of web_main.cpp.

#include <map>
#include <memory>
#include <string>

#include "core/event_loop.h"
#include "core/platform/http.h"
#include "host/services/http_scope.h"
#include "wallet/store.h"

namespace quarnel::web {

/// HTTP through the browser's fetch, limited to the same scope as the desktop client: a URL
/// outside it is refused before any request is made, and so is an answer that a redirect brought
/// from outside it.
class FetchHttp final : public Http {
 public:
  explicit FetchHttp(host::HttpScope scope) : scope_(std::move(scope)) {}
  Task<HttpResponse> send(HttpRequest request, std::stop_token cancel) override;

  /// Settles request `id` (called from JavaScript through web_main.cpp).
  static void settle(int id, HttpResponse response);
  static void fail(int id, HttpFailure failure, const std::string& message);

 private:
  host::HttpScope scope_;
};

/// The store as one local-storage entry a record: key "wallet:" + the record's key, value its
/// JSON text. The worker holds the copy that reads come from; a write completes when the page
/// has written the entries (local storage lives on the page's thread only).
class LocalStorageStore final : public KeyValueStore {
 public:
  /// The store of the entries read at start-up, `records` mapping "wallet:…" keys to JSON text.
  /// Raises UserError when an entry is no JSON or the document fails `check`; nothing is written.
  static std::unique_ptr<LocalStorageStore> open(const Json& records, const StoreShapeCheck& check);

  [[nodiscard]] std::optional<Json> get(std::string_view key) const override;
  [[nodiscard]] bool has(std::string_view key) const override;
  [[nodiscard]] std::vector<std::string> keys() const override;
  [[nodiscard]] Task<void> setMany(std::vector<std::pair<std::string, Json>> entries) override;
  [[nodiscard]] Task<void> remove(std::string key) override;

  /// Ends write `id`: an empty error means the page stored it.
  static void settle(int id, const std::string& error);

 private:
  explicit LocalStorageStore(Json doc) : doc_(std::move(doc)) {}
  Task<void> write(Json changes);
  Json doc_;
};

/// The local-storage key of a store key.
inline constexpr const char* kStorePrefix = "wallet:";

}  // namespace quarnel::web
