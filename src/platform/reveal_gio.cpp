#include <gio/gio.h>

#include <memory>
#include <string>
#include <system_error>

#include "platform/reveal.h"

namespace brivel {
namespace {

struct RevealRequest {
  std::string uri;         // the item to show
  std::string folder_uri;  // what the fallback opens
  bool select = false;
};

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string to_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

void on_opened_cb(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri_finish(result, &error);
  ErrorPtr ignored(error);  // nothing to tell anyone: revealing never fails visibly
}

void open_folder(const RevealRequest& request) {
  if (request.folder_uri.empty()) return;
  g_app_info_launch_default_for_uri_async(request.folder_uri.c_str(), nullptr, nullptr, on_opened_cb, nullptr);
}

void on_shown_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  ErrorPtr failed(error);
  open_folder(*request);
}

void on_bus_cb(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    ErrorPtr failed(error);
    open_folder(*request);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", request->uri.c_str());
  const char* method = request->select ? "ShowItems" : "ShowFolders";
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", method, g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown_cb, request.release());
  g_object_unref(bus);  // the pending call holds its own reference
}

}  // namespace

void reveal_in_file_manager(const RevealTarget& target) {
  std::error_code ec;
  if (!std::filesystem::exists(target.path, ec)) return;
  auto request = std::make_unique<RevealRequest>();
  request->uri = to_uri(target.path);
  request->folder_uri = target.select ? to_uri(target.path.parent_path()) : request->uri;
  request->select = target.select;
  if (request->uri.empty()) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_cb, request.release());
}

}  // namespace brivel
