// Hosts the real desktop layer and dispatcher with a test page in WebKitGTK. Needs a display and a
// session bus: CTest runs it through run_in_session.sh.
#include "platform/gtk/gtk_shell.h"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "lib/dispatcher.h"
#include "lib/tray.h"
#include "lib/windows.h"
#include "platform/app_assets.h"
#include "platform/gtk/bridge_script.h"

namespace brivel {

extern const std::span<const EmbeddedAsset> kTestPageAssets;

namespace {

Json ok(Json value) { return Json{{"v", std::move(value)}}; }

// A loopback server that would answer, to show that what stays away was refused by us.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    listen(fd_, 16);
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() { close(fd_); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool bound() const { return bound_; }
  // What arrived on every connection waiting to be accepted (each read for up to 300 ms).
  std::string received() {
    std::string bytes;
    while (reached()) {
      const int connection = accept(fd_, nullptr, nullptr);
      timeval wait{0, 300000};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buffer[512];
      for (ssize_t n; (n = recv(connection, buffer, sizeof buffer, 0)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
      close(connection);
    }
    return bytes;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Whether any connection is waiting to be accepted.
  bool reached() const {
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd_, &fds);
    timeval none{0, 0};
    return select(fd_ + 1, &fds, nullptr, nullptr, &none) != 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool bound_ = false;
};
Json err(const std::string& text) { return Json{{"error", text}}; }

bool spin_until(const std::function<bool()>& done, int timeout_ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void spin_for(int ms) {
  spin_until([] { return false; }, ms);
}

class Host : public ::testing::Test {
 protected:
  static inline std::unique_ptr<GtkShell> shell;
  static inline States states;
  static inline Json last_probe;

  static void SetUpTestSuite() {
    states.live = std::make_shared<Live>(true);
    states.ext_token = ExtToken{"0123456789abcdef0123456789abcdef"};
    AppConfig config;
    config.identifier = "com.ardonix.brivel";
    config.main_window = main_window_spec();
    config.csp = std::string(kContentSecurityPolicy);
    config.assets = kTestPageAssets;
    AppHandlers handlers;
    handlers.open_links = true;
    handlers.invoke = [](std::string_view name, const Json& args, CommandReply reply) {
      // A command answered later from another thread, the way a long scoring run answers.
      if (name == "test_later") {
        const bool fail = args.value("fail", false);
        std::thread([reply, fail] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          reply(fail ? Result<Json>(make_error("failed later")) : Result<Json>(Json("answered later")));
        }).detach();
        return;
      }
      // Two calls: the first is held; the second has it answered on another thread and is then
      // answered at once on the main thread, before the first answer could reach the page.
      static CommandReply held;
      if (name == "test_held") {
        held = reply;
        return;
      }
      if (name == "test_answer_held_then_this") {
        std::thread([answer = std::exchange(held, nullptr)] { answer(Json("first")); }).join();
        reply(Json("second"));
        return;
      }
      if (name == "test_dropped") return;  // the reply function is dropped unanswered
      dispatch_command(name, args, shell.get(), states, reply);
    };
    auto built = GtkShell::create(std::move(config), std::move(handlers));
    ASSERT_TRUE(built.ok()) << built.error().message;
    shell = std::move(*built);
    ASSERT_TRUE(shell->create_window(main_window_spec()));
    ASSERT_TRUE(wait_loaded("main")) << last_probe.dump();
    std::vector<TrayEntry> entries;
    for (const auto& e : tray_menu_entries()) entries.push_back({std::string(e.id), std::string(e.text)});
    ASSERT_TRUE(shell->build_tray(entries, kTrayIconPng, [](std::string_view) {}).ok());
    // No tray host here: the window is shown once the tray has found none.
    ASSERT_TRUE(spin_until([] { return shell->is_window_visible("main").value_or(false); }));
    shell->hide_window("main");  // the page must work hidden, as it does after start-up
  }

  static void TearDownTestSuite() { shell.reset(); }

  static bool wait_loaded(std::string_view label) {
    return spin_until([label] {
      WebKitWebView* view = shell->web_view(label);
      return view != nullptr && !webkit_web_view_is_loading(view) &&
             webkit_web_view_get_uri(view) != nullptr;
    }) && spin_until([label] {
      const Json probe = eval(label, "return typeof window.heard");
      if (probe.value("v", "") == "object") return true;
      last_probe = eval(label, "return [typeof window.__BRIVEL__, window.externalRan, location.href, document.documentElement.outerHTML.slice(0, 300)]");
      return false;
    });
  }

  // Runs `body` as an async function in the page (in the world `world`; the page's own when null)
  // and returns {"v": result} or {"error": text}.
  static Json eval(std::string_view label, const std::string& body, const char* world = nullptr) {
    struct Out {
      bool done = false;
      Json value;
    } out;
    const std::string wrapped = "try { return JSON.stringify({v: await (async () => {" + body +
                                "})()}); } catch (e) { return JSON.stringify({error: String(e && e.message !== undefined ? e.message : e)}); }";
    webkit_web_view_call_async_javascript_function(
        shell->web_view(label), wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (value == nullptr) {
            o->value = err(std::string("evaluation failed: ") + error->message);
            g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            o->value = Json::parse(text, nullptr, false);
            g_free(text);
            g_object_unref(value);
          }
          o->done = true;
        },
        &out);
    spin_until([&] { return out.done; });
    return out.value;
  }

  static Json invoke(const std::string& name, const Json& args) {
    return eval("main", "return await window.__BRIVEL__.invoke(" + Json(name).dump() + ", " + args.dump() + ");");
  }

  // Posts `message` straight to the command channel from the bridge's world, as only our own
  // script there can.
  static Json post_raw(std::string_view label, const std::string& message) {
    return eval(label, "return await window.webkit.messageHandlers.brivel.postMessage(" + Json(message).dump() + ")", kBridgeWorld);
  }

  // Lifts the navigation rule of the main window while `load` runs, for documents that the rule
  // would refuse.
  static bool load_despite_policy(const std::function<void(WebKitWebView*)>& load, const std::function<bool(WebKitWebView*)>& loaded) {
    WebKitWebView* view = shell->web_view("main");
    const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const gulong rule = g_signal_handler_find(view, G_SIGNAL_MATCH_ID, decide, 0, nullptr, nullptr, nullptr);
    if (rule == 0) return false;
    g_signal_handler_block(view, rule);
    load(view);
    const bool done = spin_until([&] { return !webkit_web_view_is_loading(view) && loaded(view); });
    g_signal_handler_unblock(view, rule);
    return done;
  }
};

// What a document gets when it asks for `ext_info` by every way a document could: the command
// channel itself, the page's bridge object and the bridge's event channel. Each either answers
// within a second or stays silent.
constexpr const char* kAskEveryWayScript = R"JS(
  const ask = async (w) => {
    const message = '{"k":"invoke","name":"ext_info","args":{}}';
    const within = (p) => Promise.race([
      Promise.resolve(p).then((v) => 'answered: ' + JSON.stringify(v), (e) => 'refused: ' + e),
      new Promise((r) => setTimeout(() => r('silent'), 1000)),
    ]);
    const handler = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.brivel;
    let heard = 'silent';
    w.document.addEventListener('brivel-reply', (e) => { heard = 'answered: ' + e.detail; });
    w.document.dispatchEvent(new w.CustomEvent('brivel-post', { detail: 'probe:' + message }));
    return [
      handler ? await within(handler.postMessage(message)) : 'no channel',
      w.__BRIVEL__ ? await within(w.__BRIVEL__.invoke('ext_info', {})) : 'no bridge',
      await new Promise((r) => setTimeout(() => r(heard), 500)),
    ];
  };
)JS";

TEST_F(Host, CommandsResolveAndRejectWithTheirTexts) {
  struct Case {
    std::string name;
    Json args;
    Json expected;  // {"v": value} or {"error": text}
  };
  const std::vector<Case> cases{
      {"ax_trusted", Json::object(), ok(true)},
      {"open_ax_settings", Json{{"ignored", 1}}, ok(nullptr)},
      {"set_live", Json::object(),
       err("invalid args `on` for command `set_live`: command set_live missing required key on")},
      {"set_live", Json{{"on", "true"}},
       err("invalid args `on` for command `set_live`: invalid type: string \"true\", expected a boolean")},
      {"Set_live", Json{{"on", true}}, err("Command Set_live not found")},
      {"set_band", Json{{"band", 3}},
       err("invalid args `band` for command `set_band`: invalid type: integer `3`, expected a string")},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.name, c.args), c.expected) << c.name << " " << c.args.dump();

  EXPECT_TRUE(states.live->load()) << "failed calls change nothing";
  EXPECT_EQ(invoke("set_live", Json{{"on", false}}), ok(nullptr));
  EXPECT_FALSE(states.live->load());
  states.live->store(true);

  // The object keeps the core's key order.
  EXPECT_EQ(eval("main", "return JSON.stringify(await window.__BRIVEL__.invoke('ext_info', {}))"),
            ok(R"({"port":47613,"token":"0123456789abcdef0123456789abcdef"})"));
}

TEST_F(Host, RepliesCompletedLaterArriveAndOthersAreAnsweredMeanwhile) {
  EXPECT_EQ(eval("main", R"(
      const later = window.__BRIVEL__.invoke('test_later', {});
      const failing = window.__BRIVEL__.invoke('test_later', {fail: true}).catch((e) => 'rejected: ' + e);
      const quick = await window.__BRIVEL__.invoke('ax_trusted', {});
      return [quick, await later, await failing];)"),
            (ok({true, "answered later", "rejected: failed later"})));
  // A reply that is never given fails the call instead of leaving it hanging.
  EXPECT_EQ(invoke("test_dropped", Json::object()), err("the command ended without a reply"));
}

// An answer given on another thread just before one given on the main thread reaches the page first,
// as a queued samples write answered just before the next one is carried out at once.
TEST_F(Host, AnswersReachThePageInTheOrderTheyWereGiven) {
  EXPECT_EQ(eval("main", R"(
      const seen = [];
      const first = window.__BRIVEL__.invoke('test_held', {}).then((v) => seen.push(v));
      const second = window.__BRIVEL__.invoke('test_answer_held_then_this', {}).then((v) => seen.push(v));
      await Promise.all([first, second]);
      return seen;)"),
            (ok({"first", "second"})));
}

TEST_F(Host, PagesSendNothingThatBreaksTheCore) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(post_raw("main", deep), err("message nested too deeply"));
  EXPECT_EQ(eval("main", "return await window.webkit.messageHandlers.brivel.postMessage({k: 'invoke'})", kBridgeWorld),
            err("malformed message"));
  EXPECT_EQ(post_raw("main", R"({"k":"nope"})"), err("malformed message"));
  // A NUL ends no message early: what comes before it is not taken as the message.
  const std::string before_nul = R"({"k":"invoke","name":"set_live","args":{"on":false}})";
  EXPECT_EQ(post_raw("main", before_nul + std::string(1, '\0') + "x"), err("malformed message"));
  EXPECT_EQ(post_raw("main", before_nul + std::string(1, '\0')), err("malformed message"));
  // The same from the page, through the document event its bridge posts with.
  EXPECT_EQ(eval("main", R"(
      const reply = new Promise((resolve) => document.addEventListener('brivel-reply', (e) => {
        if (String(e.detail).startsWith('77:')) resolve(String(e.detail));
      }));
      document.dispatchEvent(new CustomEvent('brivel-post', { detail: '77:' + )" + Json(before_nul).dump() + R"( + '\0' }));
      return await reply;)"),
            ok("77:e:malformed message"));
  EXPECT_TRUE(states.live->load()) << "no part of a message with a NUL is carried out";
  EXPECT_EQ(invoke("ax_trusted", Json::object()), ok(true)) << "still answering";
}

TEST_F(Host, EventsReachPagesFromAnyThreadAndBetweenWindows) {
  std::thread([] { EXPECT_TRUE(shell->emit("ping", Json{{"n", 1}, {"text", "caf\xC3\xA9"}})); }).join();
  EXPECT_TRUE(spin_until([] { return eval("main", "return window.heard.length").value("v", 0) == 1; }));
  EXPECT_EQ(eval("main", "return window.heard"),
            (ok({{{"name", "ping"}, {"payload", {{"n", 1}, {"text", "caf\xC3\xA9"}}}}})));
  EXPECT_FALSE(shell->emit("ping", nullptr, "nobody")) << "no window with that label";

  toggle_gauge_window(*shell);
  ASSERT_TRUE(wait_loaded("gauge"));
  EXPECT_EQ(eval("gauge", "return location.search"), ok("?view=gauge"));
  EXPECT_EQ(eval("main", "window.__BRIVEL__.emitTo('gauge', 'manual-score', {result: {band: 'high'}}); return 1"),
            ok(1));
  EXPECT_TRUE(spin_until([] { return eval("gauge", "return window.heard.length").value("v", 0) == 1; }));
  EXPECT_EQ(eval("gauge", "return window.heard[0]"),
            (ok({{"name", "manual-score"}, {"payload", {{"result", {{"band", "high"}}}}}})));
  // Only the addressed window hears it.
  shell->emit("ping", Json(2), "gauge");
  EXPECT_TRUE(spin_until([] { return eval("gauge", "return window.heard.length").value("v", 0) == 2; }));
  spin_for(200);
  EXPECT_EQ(eval("main", "return window.heard.length"), ok(1));

  // Closed like any window: destroyed, then built afresh.
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell->web_view("gauge")))));
  EXPECT_TRUE(spin_until([] { return !shell->has_window("gauge"); }));
  EXPECT_FALSE(shell->emit("ping", nullptr, "gauge"));
}

TEST_F(Host, PolicyRefusesInlineScriptsEvalAndNetwork) {
  LoopbackListener server;
  ASSERT_TRUE(server.bound());

  EXPECT_EQ(eval("main", "return [window.externalRan === true, window.inlineRan === undefined]"), (ok({true, true})));
  EXPECT_EQ(eval("main", "try { eval('1 + 1'); return 'ran'; } catch (e) { return 'refused'; }"), ok("refused"));
  EXPECT_EQ(eval("main", "try { await fetch('" + server.url() + "'); return 'fetched'; } catch (e) { return 'refused'; }"),
            ok("refused"));
  Json violations = eval("main", "return window.violations");
  EXPECT_NE(violations.dump().find("connect-src"), std::string::npos) << violations.dump();

  EXPECT_FALSE(server.reached()) << "nothing reached the server";
  // The commands still work under the policy.
  EXPECT_EQ(invoke("ax_trusted", Json::object()), ok(true));
}

TEST_F(Host, WindowsLoadOnlyOurOwnPages) {
  LoopbackListener server;
  ASSERT_TRUE(server.bound());
  const std::string url = server.url();
  struct Case {
    const char* name;
    std::string script;
  };
  const std::vector<Case> cases{
      {"script sets the address", "location.href = '" + url + "'"},
      {"script replaces the page", "location.replace('" + url + "?r')"},
      {"a local file", "location.href = 'file:///etc/hostname'"},
      {"a plain link click", "const a = document.createElement('a'); a.href = '" + url +
                                 "?link'; document.body.append(a); a.click()"},
      {"a form", "const f = document.createElement('form'); f.action = '" + url +
                     "?form'; f.method = 'get'; document.body.append(f); f.submit()"},
      {"a new window", "window.open('" + url + "?open')"},
      {"a frame", "const i = document.createElement('iframe'); i.src = '" + url + "?frame'; document.body.append(i)"},
      {"a refresh", "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=" + url +
                        "?refresh'; document.head.append(m)"},
      {"a missing file at our address", "location.href = 'brivel://localhost/nope.html'"},
      {"a script of ours opened as a page", "location.href = 'brivel://localhost/page.js'"},
      {"our address without a page", "location.href = 'brivel://localhost/'"},
  };
  toggle_gauge_window(*shell);
  ASSERT_TRUE(wait_loaded("gauge"));
  for (const char* label : {"main", "gauge"}) {
    const std::string page = std::string("brivel://localhost/") + (std::string_view(label) == "main" ? "index.html" : "index.html?view=gauge");
    for (const auto& c : cases) {
      eval(label, c.script + "; return 1");
      spin_for(300);
      EXPECT_EQ(webkit_web_view_get_uri(shell->web_view(label)), page) << label << ": " << c.name;
      // WebKit may open a connection while it waits for our answer; no request may follow it.
      EXPECT_EQ(server.received(), "") << label << ": " << c.name;
    }
    // Asked by the program itself, too.
    webkit_web_view_load_uri(shell->web_view(label), url.c_str());
    spin_for(300);
    EXPECT_EQ(webkit_web_view_get_uri(shell->web_view(label)), page) << label << ": load_uri";
    EXPECT_EQ(server.received(), "") << label << ": load_uri";
    EXPECT_EQ(eval(label, "return typeof window.heard"), ok("object")) << label << ": the same page, still running";
  }
  EXPECT_EQ(invoke("ax_trusted", Json::object()), ok(true));

  // Our own pages still load.
  eval("main", "location.href = 'brivel://localhost/index.html?again'; return 1");
  EXPECT_TRUE(spin_until([] { return std::string_view(webkit_web_view_get_uri(shell->web_view("main"))).ends_with("?again"); }));
  ASSERT_TRUE(wait_loaded("main"));
  EXPECT_EQ(invoke("ax_trusted", Json::object()), ok(true));
  gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell->web_view("gauge")))));
  EXPECT_TRUE(spin_until([] { return !shell->has_window("gauge"); }));
}

// Were a page of another origin ever to load, it would get neither the bridge nor answers nor events.
TEST_F(Host, PagesOfAnotherOriginAreNotHeard) {
  LoopbackListener server;
  ASSERT_TRUE(server.bound());
  WebKitWebView* view = shell->web_view("main");
  ASSERT_TRUE(load_despite_policy([&](WebKitWebView* v) { webkit_web_view_load_html(v, "<p>elsewhere</p>", server.url().c_str()); },
                                  [](WebKitWebView* v) { return std::string_view(webkit_web_view_get_uri(v)).starts_with("http:"); }))
      << webkit_web_view_get_uri(view);

  EXPECT_EQ(eval("main", "return [location.origin, typeof window.__BRIVEL__, typeof window.webkit]"),
            (ok({server.url().substr(0, server.url().size() - 1), "undefined", "undefined"})));
  // Even the bridge's world there is not answered.
  states.live->store(true);
  for (const char* message : {R"({"k":"invoke","name":"ext_info","args":{}})", R"({"k":"invoke","name":"set_live","args":{"on":false}})",
                              R"({"k":"open","url":"https://a.example/"})"}) {
    EXPECT_EQ(post_raw("main", message), err("refused: not the application's page")) << message;
  }
  EXPECT_TRUE(states.live->load()) << "the refused command did not run";
  // A page that poses as the bridge hears no events.
  eval("main", "window.got = []; window.__brivelDeliver = (e) => window.got.push(e); return 1", kBridgeWorld);
  EXPECT_TRUE(shell->emit("ping", Json("secret text")));
  spin_for(300);
  EXPECT_EQ(eval("main", "return window.got", kBridgeWorld), ok(Json::array()));

  webkit_web_view_load_uri(view, "brivel://localhost/index.html");
  ASSERT_TRUE(wait_loaded("main"));
  EXPECT_EQ(invoke("ax_trusted", Json::object()), ok(true));
  EXPECT_FALSE(server.reached());
}

// Only our pages in the top frame are answered: not a frame inside our page, nor a document left at
// our address by a file that does not exist.
TEST_F(Host, OnlyOurPagesInTheTopFrameAreAnswered) {
  const Json silent = ok({"no channel", "no bridge", "silent"});
  EXPECT_EQ(eval("main", std::string(kAskEveryWayScript) + R"(
      const frame = document.createElement('iframe');
      document.body.append(frame);
      await new Promise((r) => setTimeout(r, 100));
      try { return [frame.contentWindow.location.href, await ask(frame.contentWindow)]; } finally { frame.remove(); })"),
            ok({"about:blank", silent["v"]}));

  WebKitWebView* view = shell->web_view("main");
  ASSERT_TRUE(load_despite_policy([](WebKitWebView* v) { webkit_web_view_load_uri(v, "brivel://localhost/nope.html"); },
                                  [](WebKitWebView* v) { return std::string_view(webkit_web_view_get_uri(v)).ends_with("nope.html"); }))
      << webkit_web_view_get_uri(view);
  EXPECT_EQ(eval("main", std::string(kAskEveryWayScript) + "return [location.href, await ask(window)];"),
            ok({"about:blank", silent["v"]}));

  // Our page itself is answered, by the bridge.
  webkit_web_view_load_uri(view, "brivel://localhost/index.html");
  ASSERT_TRUE(wait_loaded("main"));
  EXPECT_EQ(eval("main", std::string(kAskEveryWayScript) + "return (await ask(window))[1];"),
            ok(R"(answered: {"port":47613,"token":"0123456789abcdef0123456789abcdef"})"));
}

TEST_F(Host, SetBandFromThePageSetsTheTooltipOnTheBus) {
  auto read_tooltip = [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Our own connection serves the item, so ask over a second one while the loop turns.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* other = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    struct Out {
      bool done = false;
      std::string text;
    } out;
    g_dbus_connection_call(other, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           +[](GObject* source, GAsyncResult* res, gpointer data) {
                             auto* o = static_cast<Out*>(data);
                             GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
                             if (reply != nullptr) {
                               GVariant* tip = nullptr;
                               g_variant_get(reply, "(v)", &tip);
                               const gchar* title = nullptr;
                               g_variant_get_child(tip, 2, "&s", &title);
                               o->text = title;
                               g_variant_unref(tip);
                               g_variant_unref(reply);
                             }
                             o->done = true;
                           },
                           &out);
    spin_until([&] { return out.done; });
    g_object_unref(other);
    g_object_unref(bus);
    return out.text;
  };
  EXPECT_EQ(read_tooltip(), "Brivel");
  EXPECT_EQ(invoke("set_band", Json{{"band", "high"}}), ok(nullptr));
  EXPECT_EQ(read_tooltip(), "Brivel: High");
  EXPECT_EQ(invoke("set_band", Json{{"band", "High"}}), ok(nullptr));
  EXPECT_EQ(read_tooltip(), "Brivel: \u2013");
}

TEST(Links, OnlyTheFourSchemesAreHandedOn) {
  for (const char* url : {"http://a.example/", "HTTPS://a.example/", "mailto:x@a.example", "tel:+1555"}) {
    EXPECT_TRUE(openable_link(url)) << url;
  }
  for (const char* url : {"ftp://a.example/", "file:///etc/passwd", "javascript:alert(1)", "brivel://localhost/", ""}) {
    EXPECT_FALSE(openable_link(url)) << url;
  }
}

TEST(Pages, OnlyEmbeddedPagesAtOurAddressAreOurs) {
  for (const char* uri : {"brivel://localhost/index.html", "brivel://localhost/index.html?view=gauge", "brivel://localhost/index.html#top"}) {
    EXPECT_TRUE(own_page_address(uri, kTestPageAssets)) << uri;
  }
  for (const char* uri : {"brivel://localhost/nope.html", "brivel://localhost/page.js", "brivel://localhost/", "brivel://localhost/?x",
                          "brivel://localhost", "brivel://localhost.example/index.html", "http://localhost/index.html",
                          "brivel://localhost/index.html/", "about:blank", ""}) {
    EXPECT_FALSE(own_page_address(uri, kTestPageAssets)) << uri;
  }
}

}  // namespace
}  // namespace brivel
