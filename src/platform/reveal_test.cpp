// Runs reveal_in_file_manager against a private session bus: once with a stand-in file manager that
// records what it was asked, once without one, where the folder must go to the default handler.
#include "platform/reveal.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brivel {
namespace {

namespace fs = std::filesystem;

fs::path g_home;  // the temporary HOME and XDG folders of this run

// GIO reads the XDG folders once, so they are set before any test runs.
class PrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "brivel-reveal-XXXXXX").string();
    g_home = ::mkdtemp(pattern.data());
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_home / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (g_home / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (g_home / "system-config").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    // A folder handler that writes the URI it was given to a file.
    fs::create_directories(g_home / "data" / "applications");
    fs::create_directories(g_home / "config");
    const fs::path script = g_home / "open-folder.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (g_home / "opened.txt").string() << ".part\"\nmv \""
                          << (g_home / "opened.txt").string() << ".part\" \"" << (g_home / "opened.txt").string() << "\"\n";
    ::chmod(script.c_str(), 0755);
    std::ofstream(g_home / "data" / "applications" / "brivel-test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << script.string()
        << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    std::ofstream(g_home / "config" / "mimeapps.list")
        << "[Default Applications]\ninode/directory=brivel-test-folders.desktop\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(g_home, ec);
  }
};
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new PrivateDesktop);

struct Recorded {
  std::vector<std::string> calls;  // «Method uri startup-id»
};

void on_method_call_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* recorded = static_cast<Recorded*>(data);
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) recorded->calls.push_back(std::string(method) + " " + uri + " [" + startup + "]");
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const char kFileManagerXml[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Runs the default main context until `done` or the time is up.
template <class Done>
bool spin_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Reveal, FileManagerOverDBusThenTheDefaultFolderHandler) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);

  // Paths with characters that a URI must escape.
  const fs::path data = g_home / "my data #1 %" / "com.ardonix.brivel";
  const fs::path samples = data / "feedback" / "samples.jsonl";
  fs::create_directories(samples.parent_path());
  std::ofstream(samples) << "";
  const std::string data_uri = "file://" + g_home.string() + "/my%20data%20%231%20%25/com.ardonix.brivel";

  {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(connection, nullptr) << (error ? error->message : "");
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    Recorded recorded;
    const GDBusInterfaceVTable vtable{on_method_call_cb, nullptr, nullptr, {}};
    guint object = g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                     &vtable, &recorded, nullptr, nullptr);
    bool owned = false;
    guint name = g_bus_own_name_on_connection(
        connection, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer done) { *static_cast<bool*>(done) = true; }, nullptr, &owned,
        nullptr);
    ASSERT_TRUE(spin_until([&] { return owned; }));

    reveal_in_file_manager(RevealTarget{samples, true});
    ASSERT_TRUE(spin_until([&] { return recorded.calls.size() == 1; }));
    reveal_in_file_manager(RevealTarget{data, false});
    ASSERT_TRUE(spin_until([&] { return recorded.calls.size() == 2; }));
    // Nothing to show for a path that does not exist.
    reveal_in_file_manager(RevealTarget{data / "absent", false});
    spin_until([&] { return recorded.calls.size() > 2; }, std::chrono::milliseconds(300));

    EXPECT_EQ(recorded.calls, (std::vector<std::string>{
                                  "ShowItems " + data_uri + "/feedback/samples.jsonl []",
                                  "ShowFolders " + data_uri + " []",
                              }));
    EXPECT_FALSE(fs::exists(g_home / "opened.txt"));

    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(connection, object);
    g_dbus_node_info_unref(node);
    // Let the bus see the name go before the next request.
    spin_until([] { return false; }, std::chrono::milliseconds(300));
    g_object_unref(connection);
  }

  // No file manager on the bus: the folder that holds the file goes to the default handler.
  reveal_in_file_manager(RevealTarget{samples, true});
  ASSERT_TRUE(spin_until([] { return fs::exists(g_home / "opened.txt"); }));
  // GIO hands a local folder to the handler as its path.
  EXPECT_EQ(read_file(g_home / "opened.txt"), (data / "feedback").string());

  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace brivel
