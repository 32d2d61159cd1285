/*
 * Uses a GApplication as a name on the session bus to find out whether another start is running
 * and to wake it. The constructor registers the name; the caller then asks otherIsRunning() and,
 * when that is true, handOver(). The running start reacts through the handler given to
 * onActivate(). A null app_ stands for a start without a registration, and otherIsRunning() is
 * false then.
 */
#include "host/window/single_instance.h"

namespace quarnel::host {

SingleInstance::SingleInstance(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return;
  app_ = g_application_new(id.c_str(), GApplicationFlags(0));
  g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* instance = static_cast<SingleInstance*>(self);
                     // An activation that arrives before onActivate() has set a handler has no
                     // effect.
                     if (instance->activate_) instance->activate_();
                   }),
                   this);
  GError* error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    g_clear_error(&error);
    g_clear_object(&app_);
  }
}

SingleInstance::~SingleInstance() {
  if (app_) {
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
}

bool SingleInstance::otherIsRunning() const {
  return app_ && g_application_get_is_remote(app_);
}

// Call this after otherIsRunning() has returned true: app_ must be set.
bool SingleInstance::handOver() {
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  const char* path = g_application_get_dbus_object_path(app_);
  if (!bus || !path) return false;
  // The Activate call of the freedesktop application interface, made synchronously: its answer
  // comes after the running window has handled it.
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"))
    g_variant_builder_add(&platform, "{sv}", "activation-token", g_variant_new_string(token));
  if (const char* startup = g_getenv("DESKTOP_STARTUP_ID"))
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  GError* error = nullptr;
  // The call uses up the builder and waits at most 10000 ms; a timeout counts as no answer.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, g_application_get_application_id(app_), path, "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &platform), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace quarnel::host
