#include "platform/gtk/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>

#include "platform/gtk/gtk_shell.h"

namespace brivel {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemNamePrefix = "org.kde.StatusNotifierItem-";
// Questions about our own menu and the watcher's host.
constexpr int kCallTimeoutMs = 3000;
// A registration answered this late still counts; later attempts go out meanwhile.
constexpr int kRegisterAnswerMs = 120000;
// The bus may be slow: a name granted late is still ours.
constexpr int kNameAnswerMs = 60000;
// What a close waits at most for the watcher's word when the record says the item is not shown.
constexpr int kCheckTimeoutMs = 2000;
// Registration attempts while a watcher is on the bus: the first pause, doubled each time up to the
// longest.
constexpr guint kFirstPauseMs = 1000;
constexpr guint kLongestPauseMs = 30000;
// Without a registration by then the program starts as without a tray host. No watcher, or one
// without a host, is known sooner; this is for one that does not answer, or a very slow bus, and
// leaves room for a machine under heavy load.
constexpr guint kStartPatienceMs = 10000;
// Names tried before the unique name: another instance (in another process namespace) may hold ours.
constexpr int kNameTries = 8;
// Only a session bus that stops answering keeps the menu from being published this long.
constexpr gint64 kMenuExportLimitUs = 30 * G_USEC_PER_SEC;

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Whether an entry of a watcher's RegisteredStatusNotifierItems is the item owning `name`: watchers
// list an item by the name it registered with, some with its object path after it.
bool lists_item(std::string_view entry, std::string_view name) {
  if (name.empty() || !entry.starts_with(name)) return false;
  return entry.size() == name.size() || entry[name.size()] == '/';
}

}  // namespace

struct SniTray::Impl {
  SniTrayOptions options;
  ArgbImage image;
  std::string title;  // none until the first band
  // Cancelled when the tray goes: answers and timers that come later find nothing to touch.
  GCancellable* alive = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  std::string bus_name;  // ours once the bus granted it, or our unique name
  guint object_id = 0;
  guint watch_id = 0;
  guint watcher_signals[2] = {0, 0};
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  GtkWidget* popup = nullptr;  // our own menu, for hosts that call Activate or ContextMenu

  // The one record of whether the item is shown, from what the watcher said last.
  std::string watcher;     // unique name of the watcher on the bus; empty while there is none
  unsigned generation = 0;  // changes with every watcher: answers meant for an earlier one are dropped
  bool registered = false;
  bool host = false;
  bool settled = false;  // the start's decision has been told
  bool hosted_now = false;
  int attempts = 0;        // registrations sent to this watcher
  guint retry_source = 0;  // the next attempt
  std::vector<std::function<void(bool)>> waiting;  // closes waiting for the watcher's word

  bool shown() const { return registered && host; }

  // Tells the owner what the record says now. Before the start is settled, only a shown item or one
  // plainly not shown (`settle`) is told.
  void publish(bool settle = false) {
    const bool now = shown();
    if (!settled) {
      if (!now && !settle) return;
      settled = true;
      hosted_now = now;
      if (options.on_hosted) options.on_hosted(now);
      return;
    }
    if (now == hosted_now) return;
    hosted_now = now;
    if (options.on_hosted) options.on_hosted(now);
  }

  using Answer = std::function<void(GVariant* reply)>;  // reply null on an error or a time-out

  // An asynchronous call whose answer reaches `answer` only while the tray lives.
  void call(const std::string& destination, const char* path, const char* iface, const char* method, GVariant* parameters,
            const GVariantType* reply_type, int timeout_ms, Answer answer) {
    struct Pending {
      GCancellable* alive;
      Answer answer;
    };
    g_dbus_connection_call(
        bus, destination.c_str(), path, iface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, timeout_ms, alive,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          if (!g_cancellable_is_cancelled(pending->alive)) pending->answer(reply);
          if (reply != nullptr) g_variant_unref(reply);
          g_object_unref(pending->alive);
        },
        new Pending{G_CANCELLABLE(g_object_ref(alive)), std::move(answer)});
  }

  // Runs `fn` from the main loop after `ms`, only while the tray lives.
  guint later(guint ms, std::function<void()> fn) {
    struct Timer {
      GCancellable* alive;
      std::function<void()> fn;
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        +[](gpointer data) -> gboolean {
          auto* timer = static_cast<Timer*>(data);
          if (!g_cancellable_is_cancelled(timer->alive)) timer->fn();
          return G_SOURCE_REMOVE;
        },
        new Timer{G_CANCELLABLE(g_object_ref(alive)), std::move(fn)},
        +[](gpointer data) {
          auto* timer = static_cast<Timer*>(data);
          g_object_unref(timer->alive);
          delete timer;
        });
  }

  void choose(std::string_view id) {
    if (options.on_menu) options.on_menu(id);
  }

  // Our own menu, for hosts that ask the item to show it (Activate, ContextMenu). Such a call
  // comes with no input event of ours, and GTK places and grabs a menu from its trigger event, so
  // one is made: a button press on the root window at the point the host gave, or at the pointer.
  void popup_menu(int x, int y) {
    if (popup == nullptr) return;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (x <= 0 && y <= 0 && pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkWindow* root = gdk_get_default_root_window();
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(root));
    trigger->button.send_event = TRUE;
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = 1;
    trigger->button.x = trigger->button.x_root = x;
    trigger->button.y = trigger->button.y_root = y;
    if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(popup), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
  }

  GVariant* property(const char* name) {
    const std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(options.id.c_str());
    if (p == "Title") return g_variant_new_string(title.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    if (p == "IconPixmap") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
      GVariant* bytes =
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), sizeof(guchar));
      g_variant_builder_add(&b, "(ii@ay)", image.width, image.height, bytes);
      return g_variant_builder_end(&b);
    }
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), options.tooltip.c_str(), "");
    if (p.ends_with("Pixmap")) return no_pixmaps();
    return g_variant_new_string("");  // the other icon names and paths
  }

  void emit(const char* signal) {
    if (bus == nullptr || object_id == 0) return;
    g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemIface, signal, nullptr, nullptr);
  }

  void build_menu() {
    menu_root = dbusmenu_menuitem_new();
    popup = gtk_menu_new();
    g_object_ref_sink(popup);
    for (const auto& entry : options.entries) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      GtkWidget* gtk_item = nullptr;
      if (entry.id.empty()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        gtk_item = gtk_separator_menu_item_new();
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        g_object_set_data_full(G_OBJECT(item), "brivel-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(+[](DbusmenuMenuitem* it, guint, gpointer self) {
                           static_cast<Impl*>(self)->choose(static_cast<const char*>(g_object_get_data(G_OBJECT(it), "brivel-id")));
                         }), this);
        gtk_item = gtk_menu_item_new_with_label(entry.text.c_str());
        g_object_set_data_full(G_OBJECT(gtk_item), "brivel-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(gtk_item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                           static_cast<Impl*>(self)->choose(static_cast<const char*>(g_object_get_data(G_OBJECT(it), "brivel-id")));
                         }), this);
      }
      dbusmenu_menuitem_child_append(menu_root, item);
      g_object_unref(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(popup), gtk_item);
    }
    gtk_widget_show_all(popup);
  }

  // Step 1 once the bus is there: the item's object and menu, then the menu's wait.
  void on_bus(GDBusConnection* connection) {
    if (connection == nullptr) return publish(true);  // no session bus: never shown
    bus = connection;
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* impl = static_cast<Impl*>(data);
          const std::string_view m(method);
          // Left and right click both open the menu; hosts that do not draw it themselves ask us.
          const bool open_menu = m == "Activate" || m == "ContextMenu";
          gint x = 0, y = 0;
          if (open_menu) g_variant_get(parameters, "(ii)", &x, &y);
          g_dbus_method_invocation_return_value(invocation, nullptr);
          if (open_menu) impl->popup_menu(x, y);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer data) -> GVariant* {
          return static_cast<Impl*>(data)->property(name);
        },
        nullptr,
        {}};
    GError* error = nullptr;
    object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    if (object_id == 0) {
      // Only another item of ours at the path gets here; the window stays the way in.
      g_printerr("the tray icon cannot be put on the bus: %s\n", error->message);
      g_clear_error(&error);
      return publish(true);
    }
    watch_watcher_signals();
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, menu_root);
    wait_for_menu(g_get_monotonic_time() + kMenuExportLimitUs);
  }

  // The menu server takes the session bus asynchronously and puts "/MenuBar" on it only then; a
  // host asks for the menu as soon as the item registers, and a host that failed once never asks
  // again. So the item is named and registered only once the menu answers on the bus.
  void wait_for_menu(gint64 deadline) {
    call(g_dbus_connection_get_unique_name(bus), kMenuPath, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
         G_VARIANT_TYPE("(s)"), kCallTimeoutMs, [this, deadline](GVariant* reply) {
           bool there = false;
           if (reply != nullptr) {
             const char* xml = nullptr;
             g_variant_get(reply, "(&s)", &xml);
             there = std::string_view(xml).find("com.canonical.dbusmenu") != std::string_view::npos;
           }
           if (there || reply == nullptr || g_get_monotonic_time() >= deadline) return request_name(1);
           later(2, [this, deadline] { wait_for_menu(deadline); });
         });
  }

  // Step 2: a name that is really ours. The bus says whether it granted it; one held by another
  // process (an instance in another process namespace has our pid too) makes us try the next.
  void request_name(int n) {
    const std::string name = kItemNamePrefix + std::to_string(getpid()) + "-" + std::to_string(n);
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
         g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), kNameAnswerMs,
         [this, name, n](GVariant* reply) {
           guint32 outcome = 0;
           if (reply != nullptr) g_variant_get(reply, "(u)", &outcome);
           constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
           if (outcome == kPrimaryOwner || outcome == kAlreadyOwner) return named(name);
           if (reply != nullptr && n < kNameTries) return request_name(n + 1);
           // Refused, unanswered or all taken: the connection's unique name is ours for sure.
           named(g_dbus_connection_get_unique_name(bus));
         });
  }

  // Step 3: register with every watcher that is or comes on the bus.
  void named(const std::string& name) {
    bus_name = name;
    watch_id = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) { static_cast<Impl*>(data)->new_watcher(owner); },
        +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->new_watcher(""); }, this, nullptr);
  }

  void new_watcher(const std::string& owner) {
    if (owner == watcher && (settled || !owner.empty())) return;
    ++generation;
    watcher = owner;
    registered = false;
    host = false;
    attempts = 0;
    if (retry_source != 0) g_source_remove(retry_source);
    retry_source = 0;
    // No watcher is as plain as it gets: the window is the way in.
    publish(owner.empty());
    if (!owner.empty()) attempt_registration();
  }

  bool names_us(std::string_view entry) const {
    return lists_item(entry, bus_name) || (bus != nullptr && lists_item(entry, g_dbus_connection_get_unique_name(bus)));
  }

  // Sends a registration and plans the next one after a pause that doubles each time; any answer
  // that says yes ends the plan, however late it comes.
  void attempt_registration() {
    if (watcher.empty() || registered || retry_source != 0) return;
    const unsigned gen = generation;
    call(watcher, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()), nullptr,
         kRegisterAnswerMs, [this, gen](GVariant* reply) {
           if (gen == generation && reply != nullptr) mark_registered();
         });
    const guint pause = attempts >= 5 ? kLongestPauseMs : std::min(kLongestPauseMs, kFirstPauseMs << attempts);
    ++attempts;
    retry_source = later(pause, [this] {
      retry_source = 0;
      attempt_registration();
    });
  }

  void mark_registered() {
    if (retry_source != 0) g_source_remove(retry_source);
    retry_source = 0;
    if (registered) return;
    registered = true;
    publish();
    ask_host();
  }

  void lost_registration() {
    if (!registered) return;
    registered = false;
    publish();
    attempt_registration();
  }

  // A watcher that cannot answer counts as one without a host: the window then stays reachable.
  void ask_host() {
    const unsigned gen = generation;
    call(watcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"), kCallTimeoutMs,
         [this, gen](GVariant* reply) {
           if (gen != generation) return;
           bool yes = false;
           if (reply != nullptr) {
             GVariant* value = nullptr;
             g_variant_get(reply, "(v)", &value);
             yes = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
             g_variant_unref(value);
           }
           host = yes;
           publish(registered && !host);
         });
  }

  // The watcher's properties, from PropertiesChanged or GetAll. A listing can only confirm the
  // registration: watchers differ in how they list items, so being left out of one proves nothing.
  void take_properties(GVariant* properties) {
    gboolean has_host = FALSE;
    if (g_variant_lookup(properties, "IsStatusNotifierHostRegistered", "b", &has_host)) host = has_host;
    bool listed = false;
    if (GVariant* items = g_variant_lookup_value(properties, "RegisteredStatusNotifierItems", G_VARIANT_TYPE("as"))) {
      GVariantIter iter;
      const char* item = nullptr;
      g_variant_iter_init(&iter, items);
      while (g_variant_iter_next(&iter, "&s", &item)) listed = listed || names_us(item);
      g_variant_unref(items);
    }
    if (listed) mark_registered();
    publish();
  }

  // Items and hosts come and go under one watcher; it says so with signals and changed properties.
  void watch_watcher_signals() {
    watcher_signals[0] = g_dbus_connection_signal_subscribe(
        bus, nullptr, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
            gpointer data) {
          auto* self = static_cast<Impl*>(data);
          if (sender == nullptr || self->watcher != sender) return;
          const std::string_view name(signal);
          const char* item = nullptr;
          if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) g_variant_get(parameters, "(&s)", &item);
          if (name == "StatusNotifierItemRegistered" && item != nullptr && self->names_us(item)) {
            self->mark_registered();
          } else if (name == "StatusNotifierItemUnregistered" && item != nullptr && self->names_us(item)) {
            self->lost_registration();
          } else if (name == "StatusNotifierHostRegistered") {
            self->host = true;
            self->publish();
          } else if (name == "StatusNotifierHostUnregistered") {
            self->ask_host();  // other hosts may remain
          }
        },
        this, nullptr);
    watcher_signals[1] = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, kWatcherName,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          if (sender == nullptr || self->watcher != sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
          GVariant* changed = g_variant_get_child_value(parameters, 1);
          self->take_properties(changed);
          g_variant_unref(changed);
          const char** invalidated = nullptr;
          g_variant_get_child(parameters, 2, "^a&s", &invalidated);
          for (const char** name = invalidated; name != nullptr && *name != nullptr; ++name) {
            if (std::string_view(*name) == "IsStatusNotifierHostRegistered" && self->registered) self->ask_host();
          }
          g_free(invalidated);
        },
        this, nullptr);
  }

  void check_shown(std::function<void(bool)> then) {
    if (shown() || bus == nullptr || watcher.empty()) return then(shown());
    waiting.push_back(std::move(then));
    if (waiting.size() > 1) return;  // one question answers every close that waits
    const unsigned gen = generation;
    call(watcher, kWatcherPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kWatcherName),
         G_VARIANT_TYPE("(a{sv})"), kCheckTimeoutMs, [this, gen](GVariant* reply) {
           if (reply != nullptr && gen == generation) {
             GVariant* properties = g_variant_get_child_value(reply, 0);
             take_properties(properties);
             g_variant_unref(properties);
           }
           auto answered = std::move(waiting);
           waiting.clear();
           for (auto& then : answered) then(shown());
         });
  }
};

Result<ArgbImage> decode_png_argb(EmbeddedBytes png) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) {
    std::string message = error ? error->message : "no PNG loader";
    g_clear_error(&error);
    return make_error(message);
  }
  bool ok = gdk_pixbuf_loader_write(loader, png.data, png.size, &error) && gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    std::string message = error ? error->message : "the tray image does not decode";
    g_clear_error(&error);
    g_object_unref(loader);
    return make_error(message);
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(loader);
  ArgbImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.argb.reserve(static_cast<size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      image.argb.push_back(static_cast<char>(p[3]));
      image.argb.push_back(static_cast<char>(p[0]));
      image.argb.push_back(static_cast<char>(p[1]));
      image.argb.push_back(static_cast<char>(p[2]));
    }
  }
  g_object_unref(rgba);
  return image;
}

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SniTray::~SniTray() {
  g_cancellable_cancel(impl_->alive);
  if (impl_->retry_source != 0) g_source_remove(impl_->retry_source);
  if (impl_->watch_id != 0) g_bus_unwatch_name(impl_->watch_id);
  for (guint id : impl_->watcher_signals) {
    if (id != 0) g_dbus_connection_signal_unsubscribe(impl_->bus, id);
  }
  if (impl_->object_id != 0) g_dbus_connection_unregister_object(impl_->bus, impl_->object_id);
  if (impl_->menu_server != nullptr) g_object_unref(impl_->menu_server);
  if (impl_->menu_root != nullptr) g_object_unref(impl_->menu_root);
  if (impl_->popup != nullptr) {
    gtk_widget_destroy(impl_->popup);
    g_object_unref(impl_->popup);
  }
  if (impl_->bus != nullptr) {
    // Replies queued just before quitting (the menu click that asked for it) still go out.
    g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
    g_object_unref(impl_->bus);
  }
  g_object_unref(impl_->alive);
}

Result<std::unique_ptr<SniTray>> SniTray::create(SniTrayOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  auto image = decode_png_argb(impl->options.png);
  if (!image) return image.error();
  impl->image = std::move(*image);
  impl->build_menu();

  Impl* self = impl.get();
  std::unique_ptr<SniTray> tray(new SniTray(std::move(impl)));
  self->later(kStartPatienceMs, [self] { self->publish(true); });
  struct Pending {
    Impl* self;
    GCancellable* alive;
  };
  g_bus_get(G_BUS_TYPE_SESSION, self->alive,
            +[](GObject*, GAsyncResult* res, gpointer data) {
              std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
              GDBusConnection* connection = g_bus_get_finish(res, nullptr);
              if (!g_cancellable_is_cancelled(pending->alive)) {
                pending->self->on_bus(connection);
              } else if (connection != nullptr) {
                g_object_unref(connection);
              }
              g_object_unref(pending->alive);
            },
            new Pending{self, G_CANCELLABLE(g_object_ref(self->alive))});
  return tray;
}

void SniTray::check_shown(std::function<void(bool shown)> then) { impl_->check_shown(std::move(then)); }

void SniTray::flush() {
  if (impl_->bus != nullptr) g_dbus_connection_flush_sync(impl_->bus, nullptr, nullptr);
}

void SniTray::set_tooltip(std::string_view text) {
  impl_->options.tooltip = std::string(text);
  impl_->emit("NewToolTip");
}

void SniTray::set_title(std::string_view text) {
  impl_->title = std::string(text);
  impl_->emit("NewTitle");
}

}  // namespace brivel
