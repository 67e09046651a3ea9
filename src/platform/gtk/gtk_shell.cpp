#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "lib/json_bounded.h"
#include "platform/gtk/bridge_script.h"
#include "platform/gtk/page_drops.h"
#include "platform/gtk/sni_tray.h"

namespace brivel {
namespace {

constexpr const char* kScheme = "brivel";
constexpr std::string_view kOrigin = "brivel://localhost/";
constexpr const char* kHandlerName = "brivel";

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the main loop; right away when already there.
void post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Hands answers to the pages on the main loop in the order they were given, from whatever thread:
// an answer given on the main thread while answers from other threads are still on their way goes
// after them, so a command answered at once never overtakes one answered just before it. Each answer
// from another thread is posted on its own, so it keeps its place among the events posted around it.
class AnswerOrder {
 public:
  static void post(std::function<void()> deliver) {
    static auto* order = new AnswerOrder;  // never destroyed: other threads may answer until the end
    order->add(std::move(deliver));
  }

 private:
  void add(std::function<void()> deliver) {
    std::unique_lock hold(mutex_);
    waiting_.push_back(std::move(deliver));
    hold.unlock();
    if (on_main_thread()) {
      while (deliver_oldest()) {
      }
    } else {
      post_to_main([this] { deliver_oldest(); });  // the loop may run it right here, on this thread
    }
  }

  // False when nothing waits (an answer posted earlier may have gone with a main-thread answer).
  bool deliver_oldest() {
    std::unique_lock hold(mutex_);
    if (waiting_.empty()) return false;
    std::function<void()> next = std::move(waiting_.front());
    waiting_.pop_front();
    hold.unlock();
    next();
    return true;
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
};

// One page call waiting for its answer. Answered once on the main thread; a call whose reply
// function is dropped unanswered is failed rather than left hanging in the page.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (!answered_.exchange(true)) deliver(reply_, context_, make_error("the command ended without a reply"));
    else release(reply_, context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(Result<Json> result) {
    if (answered_.exchange(true)) return;
    deliver(webkit_script_message_reply_ref(reply_), JSC_CONTEXT(g_object_ref(context_)), std::move(result));
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* context) {
    post_to_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  // Takes over one reference of each.
  static void deliver(WebKitScriptMessageReply* reply, JSCContext* context, Result<Json> result) {
    auto shared = std::make_shared<Result<Json>>(std::move(result));
    AnswerOrder::post([reply, context, shared] {
      if (shared->ok()) {
        // Sent as JSON text and parsed by the bridge: passing an object across would lose its key order.
        JSCValue* value = jsc_value_new_string(context, dump(shared->value()).c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, shared->error().message.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme;
}

}  // namespace

bool openable_link(std::string_view url) {
  const std::string scheme = scheme_of(url);
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

bool own_page_address(std::string_view uri, std::span<const EmbeddedAsset> assets) {
  if (!uri.starts_with(kOrigin)) return false;
  // The origin's own slash starts the path, which ends at the query or the fragment.
  std::string_view path = uri.substr(kOrigin.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") return false;
  const EmbeddedAsset* asset = find_asset(assets, path);
  return asset != nullptr && std::string_view(asset->mime).starts_with("text/html");
}

struct Window {
  std::string label;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The last button press, for moving a frameless window from its drag region.
  guint press_button = 0;
  gint press_x = 0;
  gint press_y = 0;
  guint32 press_time = 0;
  // Events for the page wait here until its bridge says the page listens, then go in order.
  bool page_listens = false;
  std::deque<std::pair<std::string, Json>> held;
  GtkShell::Impl* shell = nullptr;
};

// A page that never becomes ready must not collect events without end; the oldest go first.
constexpr std::size_t kMaxHeldEvents = 256;

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  AppConfig config;
  AppHandlers handlers;
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::mutex labels_mutex;  // emit() may ask from any thread which windows exist
  std::set<std::string, std::less<>> labels;
  std::unique_ptr<SniTray> tray;

  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedAsset* asset = find_asset(config.assets, path ? path : "/");
    GError* error = nullptr;
    if (asset == nullptr || !std::string_view(webkit_uri_scheme_request_get_uri(request)).starts_with(kOrigin)) {
      error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto bytes = decompress_asset(*asset);
    if (!bytes) {
      error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error().message.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* data = new std::string(std::move(*bytes));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        data->data(), static_cast<gssize>(data->size()), nullptr);
    g_object_set_data_full(G_OBJECT(stream), "brivel-bytes", data, +[](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(data->size()));
    webkit_uri_scheme_response_set_content_type(response, asset->mime);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the content type given above, so it is repeated here.
    soup_message_headers_append(headers, "Content-Type", asset->mime);
    soup_message_headers_append(headers, "Content-Security-Policy", config.csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  bool shows_own_page(const Window& win) const {
    const char* uri = webkit_web_view_get_uri(win.view);
    return uri != nullptr && own_page_address(uri, config.assets);
  }

  // Events carry the user's texts: they go to our own pages only, through the bridge's world.
  void deliver(Window& win, std::string_view event, const Json& payload) {
    if (!shows_own_page(win)) return;
    const std::string message = "{\"event\":" + dump(Json(std::string(event))) + ",\"payload\":" + dump(payload) + "}";
    const std::string script = "window.__brivelDeliver&&window.__brivelDeliver(" + dump(Json(message)) + ");";
    webkit_web_view_evaluate_javascript(win.view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // Every event for a page goes through here: sent at once when the page listens, held otherwise.
  void send(Window& win, std::string_view event, const Json& payload) {
    if (win.page_listens) return deliver(win, event, payload);
    if (win.held.size() == kMaxHeldEvents) win.held.pop_front();
    win.held.emplace_back(std::string(event), payload);
  }

  void page_ready(Window& win) {
    win.page_listens = true;
    auto held = std::move(win.held);
    win.held.clear();
    for (const auto& [event, payload] : held) deliver(win, event, payload);
  }

  void on_message(Window& win, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto fail = [&](const std::string& text) { pending->answer(make_error(text)); };
    // Only the bridge's world can post, and it exists only in our pages' top frame; the view's
    // address is checked as well.
    if (!shows_own_page(win)) return fail("refused: not the application's page");
    if (!jsc_value_is_string(value)) return fail("malformed message");
    // Taken with its length: a C string would end at a NUL inside the message and the prefix
    // before it would be read as the whole message.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    const std::string text = data != nullptr ? std::string(data, size) : std::string();
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (text.find('\0') != std::string::npos) return fail("malformed message");
    if (json_nesting_exceeds(text)) return fail("message nested too deeply");
    const std::optional<Json> parsed = parse_json_bounded(text);
    if (!parsed || !parsed->is_object() || !parsed->contains("k") || !(*parsed)["k"].is_string()) {
      return fail("malformed message");
    }
    const Json& message = *parsed;
    const std::string kind = message["k"].get<std::string>();
    auto text_field = [&](const char* key) -> std::string {
      auto it = message.find(key);
      return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (kind == "invoke") {
      const Json args = message.contains("args") ? message["args"] : Json::object();
      if (!handlers.invoke) return fail(std::string("Command ") + text_field("name") + " not found");
      handlers.invoke(text_field("name"), args, [pending](Result<Json> result) { pending->answer(std::move(result)); });
      return;
    }
    if (kind == "emit") {
      // Page to page: only the windows with exactly this label.
      const std::string label = text_field("label");
      if (Window* target = find(label); target != nullptr && !label.empty()) {
        send(*target, text_field("event"), message.contains("payload") ? message["payload"] : Json(nullptr));
      }
    } else if (kind == "ready") {
      page_ready(win);
    } else if (kind == "open") {
      open_link(text_field("url"));
    } else if (kind == "drag") {
      if (win.press_button != 0) {
        gtk_window_begin_move_drag(GTK_WINDOW(win.window), static_cast<gint>(win.press_button), win.press_x, win.press_y,
                                   win.press_time);
      }
    } else if (kind == "maximize") {
      if (gtk_window_is_maximized(GTK_WINDOW(win.window))) gtk_window_unmaximize(GTK_WINDOW(win.window));
      else gtk_window_maximize(GTK_WINDOW(win.window));
    } else {
      return fail("malformed message");
    }
    pending->answer(Json(nullptr));
  }

  void open_link(const std::string& url) {
    if (!openable_link(url)) return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) g_clear_error(&error);
  }

  Status create_window(const WindowSpec& spec) {
    if (find(spec.label) != nullptr) return make_error("a window labelled " + spec.label + " already exists");
    auto win = std::make_unique<Window>();
    win->label = spec.label;
    win->spec = spec;
    win->shell = this;

    win->content = webkit_user_content_manager_new();
    // The bridge goes into the top frame of our own pages only.
    std::vector<std::string> patterns;
    for (const EmbeddedAsset& asset : config.assets) {
      const std::string address = std::string(kOrigin) + (asset.path + 1);
      if (own_page_address(address, config.assets)) patterns.push_back(address + "*");  // with any query
    }
    std::vector<const char*> own_pages;
    for (const auto& pattern : patterns) own_pages.push_back(pattern.c_str());
    own_pages.push_back(nullptr);
    auto add_script = [&](const char* source, const char* world) {  // world null: the page's own
      const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
      const auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
      webkit_user_content_manager_add_script(
          win->content, world ? webkit_user_script_new_for_world(source, frames, time, world, own_pages.data(), nullptr)
                              : webkit_user_script_new(source, frames, time, own_pages.data(), nullptr));
    };
    add_script(kBridgeWorldScript, kBridgeWorld);
    add_script(kBridgeScript, nullptr);
    if (handlers.open_links) add_script(kLinkScript, nullptr);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(win->content, kHandlerName, kBridgeWorld)) {
      g_object_unref(win->content);
      return make_error("cannot register the command channel");
    }
    g_signal_connect(win->content, "script-message-with-reply-received::brivel",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       w->shell->on_message(*w, value, reply);
                       return TRUE;
                     }),
                     win.get());

    win->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             win->content, nullptr));
    g_object_unref(win->content);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(win->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    // Only our own pages load, whatever asks: a drop, a link, a redirect, a script or a new window.
    // Another path at our address (a missing file, a script or an image) is refused too.
    g_signal_connect(win->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                       if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                       auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                       const auto& assets = static_cast<Impl*>(data)->config.assets;
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && own_page_address(uri, assets)) {
                         webkit_policy_decision_use(decision);
                       } else {
                         webkit_policy_decision_ignore(decision);
                       }
                       return TRUE;
                     }),
                     this);
    if (spec.file_drop) {
      refuse_drops(win->view);
    } else {
      // A drop can come before the page listens (it is still loading): the outcome waits with the
      // page's other events instead of being handed to a page that hears nothing yet.
      take_drops_for_page(win->view, [this, label = spec.label](const Json& outcome) {
        if (Window* target = find(label)) send(*target, "dropped-text", outcome);
      });
    }
    // A new document has a new bridge: its events wait until that one listens.
    g_signal_connect(win->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->page_listens = false;
                     }),
                     win.get());
    g_signal_connect(win->view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       w->press_button = event->button;
                       w->press_x = static_cast<gint>(event->x_root);
                       w->press_y = static_cast<gint>(event->y_root);
                       w->press_time = event->time;
                       return FALSE;
                     }),
                     win.get());
    // No zooming the page with Ctrl and the wheel or a pinch.
    g_signal_connect(win->view, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer) -> gboolean {
                       return (event->state & GDK_CONTROL_MASK) != 0;
                     }),
                     nullptr);

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    win->window = GTK_WIDGET(window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_role(window, spec.label.c_str());
    gtk_window_set_default_size(window, spec.width, spec.height);
    if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(win->view), spec.width, spec.height);
    gtk_window_set_resizable(window, spec.resizable);
    if (spec.min_width > 0 || spec.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = spec.min_width;
      geometry.min_height = spec.min_height;
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
    if (spec.all_workspaces) gtk_window_stick(window);
    gtk_window_set_focus_on_map(window, spec.focused);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));
    gtk_widget_show(GTK_WIDGET(win->view));

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       auto* w = static_cast<Window*>(data);
                       auto& handler = w->shell->handlers.close_requested;
                       return handler && handler(w->label) ? TRUE : FALSE;
                     }),
                     win.get());
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* w = static_cast<Window*>(data);
                       w->shell->forget(w->label);
                     }),
                     win.get());

    const std::string uri = std::string(kOrigin) + spec.page;
    webkit_web_view_load_uri(win->view, uri.c_str());
    // A hidden window still gets its native window, so it exists for the desktop from the start.
    gtk_widget_realize(win->window);
    if (spec.visible) gtk_widget_show(win->window);

    {
      std::lock_guard lock(labels_mutex);
      labels.insert(spec.label);
    }
    windows.emplace(spec.label, std::move(win));
    return Ok{};
  }

  static void disconnect(Window& win) {
    g_signal_handlers_disconnect_by_data(win.window, &win);
    g_signal_handlers_disconnect_by_data(win.view, &win);
    g_signal_handlers_disconnect_by_data(win.content, &win);
  }

  void forget(const std::string& label) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    auto win = std::move(it->second);
    windows.erase(it);
    disconnect(*win);
    std::lock_guard lock(labels_mutex);
    labels.erase(label);
  }

  void ready() {
    if (auto created = create_window(config.main_window); !created) {
      fatal("Failed to setup app: " + created.error().message);
    }
    prepare_assets();
    if (handlers.setup) {
      if (auto done = handlers.setup(); !done) {
        fatal("Failed to setup app: error encountered during setup hook: " + done.error().message);
      }
    }
  }

  // Every embedded file must decompress; a damaged table is a build fault worth stopping on.
  void prepare_assets() {
    if (find_asset(config.assets, "/index.html") == nullptr) fatal("Failed to setup app: the page is not embedded");
  }
};

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

GtkShell::~GtkShell() {
  impl_->tray.reset();
  for (auto& [label, win] : impl_->windows) {
    Impl::disconnect(*win);
    gtk_widget_destroy(win->window);
  }
  impl_->windows.clear();
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(AppConfig config, AppHandlers handlers) {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("failed to initialize gtk backend (no display)");
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  impl->handlers = std::move(handlers);
  // WebKit keeps its own storage under the program name; keep it apart from our data folder.
  g_set_prgname("brivel");
  g_set_application_name("Brivel");

  impl->context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  // Secure, so the page gets the clipboard interface; CORS-enabled, so module scripts load.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(
      impl->context, kScheme,
      +[](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve(request); }, impl.get(), nullptr);

  if (impl->config.window_icon.size > 0) {
    // No icon of their own when it does not decode; nothing to report.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, impl->config.window_icon.data, impl->config.window_icon.size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }
  impl->loop = g_main_loop_new(nullptr, FALSE);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run() {
  g_idle_add_once(+[](gpointer data) { static_cast<Impl*>(data)->ready(); }, impl_.get());
  g_main_loop_run(impl_->loop);
  // The reply to the Quit click must still reach the tray host: the process ends right after.
  if (impl_->tray) impl_->tray->flush();
  return impl_->exit_code;
}

Status GtkShell::build_tray(std::vector<TrayEntry> entries, EmbeddedBytes png, std::function<void(std::string_view)> on_menu) {
  SniTrayOptions options;
  options.id = "brv-tray";
  options.tooltip = "Brivel";
  options.entries = std::move(entries);
  options.png = png;
  options.on_menu = std::move(on_menu);
  Impl* impl = impl_.get();
  // Without a tray host nothing would lead to the program: at start, and whenever the host leaves,
  // the window shows (again) and its close quits until a host is back.
  options.on_hosted = [this, impl](bool hosted) {
    if (!hosted) {
      show_window(impl->config.main_window.label);
      focus_window(impl->config.main_window.label);
    }
  };
  auto tray = SniTray::create(std::move(options));
  if (!tray) return tray.error();
  impl_->tray = std::move(*tray);
  return Ok{};
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  Window* win = impl_->find(label);
  return win ? win->view : nullptr;
}

bool GtkShell::has_window(std::string_view label) { return impl_->find(label) != nullptr; }

bool GtkShell::create_window(const WindowSpec& spec) { return impl_->create_window(spec).ok(); }

bool GtkShell::show_window(std::string_view label) {
  Window* win = impl_->find(label);
  if (win == nullptr) return false;
  // Shown again without taking the focus; focus_window() is the one that raises.
  gtk_window_set_focus_on_map(GTK_WINDOW(win->window), FALSE);
  gtk_widget_show(win->window);
  gtk_window_set_focus_on_map(GTK_WINDOW(win->window), win->spec.focused);
  return true;
}

bool GtkShell::hide_window(std::string_view label) {
  Window* win = impl_->find(label);
  if (win == nullptr) return false;
  gtk_widget_hide(win->window);
  return true;
}

bool GtkShell::focus_window(std::string_view label) {
  Window* win = impl_->find(label);
  if (win == nullptr) return false;
  gtk_window_present(GTK_WINDOW(win->window));
  return true;
}

std::optional<bool> GtkShell::is_window_visible(std::string_view label) {
  Window* win = impl_->find(label);
  if (win == nullptr) return std::nullopt;
  return gtk_widget_get_visible(win->window) != FALSE;
}

bool GtkShell::emit(std::string_view event, const Json& payload, std::string_view label) {
  {
    std::lock_guard lock(impl_->labels_mutex);
    if (label.empty() ? impl_->labels.empty() : !impl_->labels.contains(label)) return false;
  }
  Impl* impl = impl_.get();
  post_to_main([impl, event = std::string(event), payload, label = std::string(label)] {
    for (auto& [name, win] : impl->windows) {
      if (label.empty() || name == label) impl->send(*win, event, payload);
    }
  });
  return true;
}

bool GtkShell::has_tray() { return impl_->tray != nullptr; }

void GtkShell::check_tray_shown(std::function<void(bool shown)> then) {
  if (impl_->tray == nullptr) return then(false);
  impl_->tray->check_shown(std::move(then));
}

bool GtkShell::set_tray_tooltip(std::string_view text) {
  if (!impl_->tray) return false;
  impl_->tray->set_tooltip(text);
  return true;
}

bool GtkShell::set_tray_title(std::string_view text) {
  if (!impl_->tray) return false;
  impl_->tray->set_title(text);
  return true;
}

void GtkShell::quit(int code) {
  // Later, from the loop: a menu click must get its D-Bus reply before the loop ends.
  impl_->exit_code = code;
  g_idle_add_once(+[](gpointer data) { g_main_loop_quit(static_cast<GMainLoop*>(data)); }, impl_->loop);
}

}  // namespace brivel
