#include "platform/gtk/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "platform/gtk/gtk_shell.h"

namespace brivel {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kCallTimeoutMs = 3000;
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

}  // namespace

struct SniTray::Impl {
  SniTrayOptions options;
  ArgbImage image;
  std::string title;  // none until the first band
  GDBusConnection* bus = nullptr;
  std::string bus_name;
  guint object_id = 0;
  guint watch_id = 0;
  std::string registered_with;  // unique name of the watcher that took the item
  // A watcher alone shows nothing: the item is on screen only while it says a host is registered.
  bool host_registered = false;
  bool hosted_now = false;
  guint host_signals[2] = {0, 0};
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  GtkWidget* popup = nullptr;  // our own menu, for hosts that call Activate or ContextMenu

  void choose(std::string_view id) {
    if (options.on_menu) options.on_menu(id);
  }

  void refresh_hosted() {
    const bool now = !registered_with.empty() && host_registered;
    if (now == hosted_now) return;
    hosted_now = now;
    if (options.on_hosted) options.on_hosted(now);
  }

  void set_registered(const std::string& watcher) {
    registered_with = watcher;
    if (watcher.empty()) host_registered = false;
    refresh_hosted();
  }

  static GVariant* host_query() {
    return g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered");
  }

  // A watcher that cannot answer counts as one without a host: the window then stays reachable.
  static bool host_from_reply(GVariant* reply) {
    if (reply == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool yes = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return yes;
  }

  bool ask_host_now(const std::string& watcher) {
    return host_from_reply(g_dbus_connection_call_sync(bus, watcher.c_str(), "/StatusNotifierWatcher",
                                                       "org.freedesktop.DBus.Properties", "Get", host_query(),
                                                       G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                       nullptr, nullptr));
  }

  void ask_host(const std::string& watcher) {
    struct Call {
      Impl* self;
      std::string watcher;
    };
    g_dbus_connection_call(
        bus, watcher.c_str(), "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get", host_query(),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          const bool yes = host_from_reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
          if (call->watcher != call->self->registered_with) return;  // an answer from a watcher since gone
          call->self->host_registered = yes;
          call->self->refresh_hosted();
        },
        new Call{this, watcher});
  }

  // Hosts come and go under one watcher; it says so with a signal or a changed property.
  void watch_hosts() {
    auto changed = +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
      auto* self = static_cast<Impl*>(data);
      if (sender != nullptr && self->registered_with == sender) self->ask_host(self->registered_with);
    };
    host_signals[0] = g_dbus_connection_signal_subscribe(bus, nullptr, kWatcherName, nullptr, "/StatusNotifierWatcher",
                                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, changed, this, nullptr);
    host_signals[1] = g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                                         "/StatusNotifierWatcher", kWatcherName, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         changed, this, nullptr);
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

  void register_with(const std::string& watcher) {
    if (watcher.empty() || watcher == registered_with) return;
    struct Call {
      Impl* self;
      std::string watcher;
    };
    g_dbus_connection_call(
        bus, watcher.c_str(), "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          if (reply == nullptr) return;
          g_variant_unref(reply);
          call->self->host_registered = false;
          call->self->set_registered(call->watcher);
          call->self->ask_host(call->watcher);
        },
        new Call{this, watcher});
  }

  // The menu server takes the session bus asynchronously and puts "/MenuBar" on it only then, from
  // the main loop; a host asks for the menu as soon as the item registers, and a host that failed
  // once never asks again. So the main loop is turned here until the menu answers on the bus, before
  // the item registers. Setup runs before anything can be shown, so what else this dispatches finds
  // the program's states in place and no window open.
  void export_menu() {
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, menu_root);
    const gint64 deadline = g_get_monotonic_time() + kMenuExportLimitUs;
    while (menu_on_bus() == MenuOnBus::NotYet && g_get_monotonic_time() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
  }

  enum class MenuOnBus { Yes, NotYet, NoBus };

  // Asks the bus what it has at our menu path. The introspection is answered by the connection
  // itself, off the main loop, so the answer never waits for the loop being turned here.
  MenuOnBus menu_on_bus() {
    struct Answer {
      bool done = false;
      GVariant* reply = nullptr;
    } answer;
    g_dbus_connection_call(
        bus, g_dbus_connection_get_unique_name(bus), kMenuPath, "org.freedesktop.DBus.Introspectable", "Introspect",
        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* a = static_cast<Answer*>(data);
          a->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          a->done = true;
        },
        &answer);
    while (!answer.done) g_main_context_iteration(nullptr, TRUE);
    if (answer.reply == nullptr) return MenuOnBus::NoBus;
    const char* xml = nullptr;
    g_variant_get(answer.reply, "(&s)", &xml);
    const bool there = std::string_view(xml).find("com.canonical.dbusmenu") != std::string_view::npos;
    g_variant_unref(answer.reply);
    return there ? MenuOnBus::Yes : MenuOnBus::NotYet;
  }

  // The watcher's unique name, or empty when none is on the bus.
  std::string watcher_owner() {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kWatcherName),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
  }

  // Whether a host shows the item at this moment, as the watcher tells it now: a registration or a
  // host that has just come may not have reached our own records yet.
  bool shown_now() {
    if (bus == nullptr) return false;
    const std::string watcher = watcher_owner();
    if (watcher.empty()) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, watcher.c_str(), "/StatusNotifierWatcher",
                                                  "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kWatcherName),
                                                  G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return hosted_now;
    GVariant* properties = g_variant_get_child_value(reply, 0);
    gboolean host = FALSE;
    const bool host_known = g_variant_lookup(properties, "IsStatusNotifierHostRegistered", "b", &host);
    GVariant* items = g_variant_lookup_value(properties, "RegisteredStatusNotifierItems", G_VARIANT_TYPE("as"));
    bool listed = false;
    if (items != nullptr) {
      // Watchers list an item by the name it registered with, some with its object path after it.
      const std::string unique = g_dbus_connection_get_unique_name(bus);
      GVariantIter iter;
      const char* item = nullptr;
      g_variant_iter_init(&iter, items);
      while (g_variant_iter_next(&iter, "&s", &item)) {
        const std::string_view entry(item);
        for (const std::string& name : {bus_name, unique}) {
          if (entry == name || (entry.starts_with(name) && entry.substr(name.size()).starts_with("/"))) listed = true;
        }
      }
      g_variant_unref(items);
    }
    const bool registered = items != nullptr ? listed : !registered_with.empty();
    g_variant_unref(properties);
    g_variant_unref(reply);
    return host_known ? host && registered : hosted_now;
  }

  bool register_now(const std::string& watcher) {
    GVariant* reply = g_dbus_connection_call_sync(bus, watcher.c_str(), "/StatusNotifierWatcher", kWatcherName,
                                                  "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    registered_with = watcher;
    host_registered = ask_host_now(watcher);
    hosted_now = host_registered;
    return true;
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
  if (impl_->watch_id != 0) g_bus_unwatch_name(impl_->watch_id);
  for (guint id : impl_->host_signals) {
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

  self->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (self->bus == nullptr) return tray;  // no session bus: never hosted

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
  self->object_id = g_dbus_connection_register_object(self->bus, kItemPath, node->interfaces[0], &vtable, self, nullptr, &error);
  if (self->object_id == 0) {
    std::string message = error->message;
    g_clear_error(&error);
    return make_error("cannot export the tray icon: " + message);
  }
  self->export_menu();

  self->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  GVariant* owned = g_dbus_connection_call_sync(self->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName", g_variant_new("(su)", self->bus_name.c_str(), 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (owned == nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    return make_error("cannot name the tray icon on the bus: " + message);
  }
  g_variant_unref(owned);

  self->watch_hosts();
  if (std::string watcher = self->watcher_owner(); !watcher.empty()) self->register_now(watcher);
  // A host that starts (or restarts) later gets the item too.
  self->watch_id = g_bus_watch_name_on_connection(
      self->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) { static_cast<Impl*>(data)->register_with(owner); },
      +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<Impl*>(data)->set_registered({}); }, self, nullptr);
  return tray;
}

bool SniTray::hosted() const { return impl_->hosted_now; }

bool SniTray::shown_now() { return impl_->shown_now(); }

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
