#pragma once
// Ownership of GLib references.

#include <glib-object.h>

#include <functional>
#include <memory>

namespace quarnel::host {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

/// An owned reference to a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

/// Takes ownership of a reference returned as (transfer full).
template <class T>
[[nodiscard]] GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

struct GFree {
  void operator()(gpointer data) const { g_free(data); }
};

/// An owned g_malloc'd string.
using GText = std::unique_ptr<char, GFree>;

/// Runs `fn` on the GTK main thread: at once when called there, else from its main loop.
void runOnUiThread(std::function<void()> fn);

}  // namespace quarnel::host
