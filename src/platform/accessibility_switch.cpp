#include "platform/accessibility_switch.h"

#include <gio/gio.h>

#include <cstring>

namespace brivel {
namespace {

constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kPath = "/org/a11y/bus";
constexpr const char* kStatus = "org.a11y.Status";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr int kStartCallMs = 10000;

}  // namespace

bool SwitchOwnership::on_read(bool enabled) {
  if (step_ != Step::Asking) return false;
  if (enabled) {
    step_ = Step::LeftAlone;
    return false;
  }
  // Taken as ours from the request on: the launcher handles it before any later request of ours.
  step_ = Step::TurnedOn;
  return true;
}

void SwitchOwnership::on_turned_on(bool succeeded) {
  if (!succeeded) step_ = Step::LeftAlone;
}

void SwitchOwnership::on_enabled_changed(bool enabled) {
  // Our own request announces "on"; "off" is someone else's.
  if (!enabled && step_ == Step::TurnedOn) step_ = Step::LeftAlone;
}

void SwitchOwnership::on_screen_reader_changed(bool enabled) {
  // A screen reader that started relies on the switch staying on.
  if (enabled && step_ == Step::TurnedOn) step_ = Step::LeftAlone;
}

struct AccessibilitySwitch::State {
  SwitchOwnership ownership;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;

  ~State() {
    if (bus) {
      if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
      g_object_unref(bus);
    }
  }
};

namespace {

using SharedState = std::shared_ptr<AccessibilitySwitch::State>;

// Each asynchronous call holds the state through a heap copy of the shared pointer.
gpointer hold(const SharedState& state) { return new SharedState(state); }
SharedState adopt(gpointer data) {
  auto* held = static_cast<SharedState*>(data);
  SharedState state = std::move(*held);
  delete held;
  return state;
}

void on_properties_changed_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer data) {
  auto& state = *static_cast<SharedState*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* iface = nullptr;
  GVariant* changed = nullptr;
  g_variant_get(parameters, "(&s@a{sv}@as)", &iface, &changed, nullptr);
  if (std::strcmp(iface, kStatus) == 0) {
    gboolean value = FALSE;
    if (g_variant_lookup(changed, "IsEnabled", "b", &value)) state->ownership.on_enabled_changed(value);
    if (g_variant_lookup(changed, "ScreenReaderEnabled", "b", &value)) state->ownership.on_screen_reader_changed(value);
  }
  g_variant_unref(changed);
}

void on_set_cb(GObject* source, GAsyncResult* result, gpointer data) {
  SharedState state = adopt(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  state->ownership.on_turned_on(reply != nullptr);
  if (reply) g_variant_unref(reply);
}

void on_get_cb(GObject* source, GAsyncResult* result, gpointer data) {
  SharedState state = adopt(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) return;  // no launcher on this bus: nothing to turn on
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool enabled = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!state->ownership.on_read(enabled)) return;
  g_dbus_connection_call(state->bus, kLauncher, kPath, kProperties, "Set",
                         g_variant_new("(ssv)", kStatus, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kStartCallMs, nullptr, on_set_cb, hold(state));
}

void on_bus_cb(GObject*, GAsyncResult* result, gpointer data) {
  SharedState state = adopt(data);
  state->bus = g_bus_get_finish(result, nullptr);
  if (!state->bus) return;
  // Followed from before the question, so no change between the answer and quit is missed.
  state->subscription = g_dbus_connection_signal_subscribe(
      state->bus, kLauncher, kProperties, "PropertiesChanged", kPath, kStatus, G_DBUS_SIGNAL_FLAGS_NONE,
      on_properties_changed_cb, new SharedState(state), +[](gpointer held) { delete static_cast<SharedState*>(held); });
  // Asking may start the launcher, as any application's first accessibility question does.
  g_dbus_connection_call(state->bus, kLauncher, kPath, kProperties, "Get", g_variant_new("(ss)", kStatus, "IsEnabled"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kStartCallMs, nullptr, on_get_cb, hold(state));
}

}  // namespace

AccessibilitySwitch::AccessibilitySwitch(std::shared_ptr<State> state) : state_(std::move(state)) {}

AccessibilitySwitch::~AccessibilitySwitch() = default;

std::unique_ptr<AccessibilitySwitch> AccessibilitySwitch::turn_on() {
  auto state = std::make_shared<State>();
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_cb, hold(state));
  return std::unique_ptr<AccessibilitySwitch>(new AccessibilitySwitch(std::move(state)));
}

void AccessibilitySwitch::restore(std::chrono::milliseconds limit) {
  if (!state_->bus || !state_->ownership.ours()) return;
  // The loop has ended: this wait holds up nothing but the end of the process. Never starts a
  // launcher that is gone.
  GVariant* reply = g_dbus_connection_call_sync(
      state_->bus, kLauncher, kPath, kProperties, "Set", g_variant_new("(ssv)", kStatus, "IsEnabled", g_variant_new_boolean(FALSE)),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()), nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace brivel
