#include "platform/x11_foreground.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace brivel {

struct X11Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t net_active_window = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
};

void X11ConnectionClose::operator()(X11Connection* connection) const {
  if (connection->xcb) xcb_disconnect(connection->xcb);
  delete connection;
}

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using ReplyPtr = std::unique_ptr<T, FreeReply>;

xcb_atom_t intern(xcb_connection_t* xcb, const char* name) {
  auto cookie = xcb_intern_atom(xcb, 0, static_cast<uint16_t>(std::strlen(name)), name);
  ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(xcb, cookie, nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The property's bytes, when it exists with the given type; a window that is gone gives nothing.
std::optional<std::string> property(X11Connection& c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // 1 Mi 32-bit units: more than any title or id, and bounds what a hostile window can make us hold.
  auto cookie = xcb_get_property(c.xcb, 0, window, name, type, 0, 1u << 20);
  xcb_generic_error_t* error = nullptr;
  ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(c.xcb, cookie, &error));
  std::free(error);
  if (!reply || reply->type != type) return std::nullopt;
  const int length = xcb_get_property_value_length(reply.get());
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<size_t>(length));
}

std::optional<uint32_t> cardinal(X11Connection& c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
  std::optional<std::string> bytes = property(c, window, name, type);
  if (!bytes || bytes->size() < 4) return std::nullopt;
  uint32_t value;
  std::memcpy(&value, bytes->data(), 4);
  return value;
}

// WM_NAME of type STRING is Latin-1.
std::string latin1_to_utf8(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

X11ConnectionPtr connect_x11() {
  int screen_number = 0;
  xcb_connection_t* xcb = xcb_connect(nullptr, &screen_number);
  X11ConnectionPtr connection(new X11Connection{});
  connection->xcb = xcb;
  if (!xcb || xcb_connection_has_error(xcb)) return nullptr;

  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return nullptr;
  connection->root = screens.data->root;
  connection->net_active_window = intern(xcb, "_NET_ACTIVE_WINDOW");
  connection->net_wm_pid = intern(xcb, "_NET_WM_PID");
  connection->net_wm_name = intern(xcb, "_NET_WM_NAME");
  connection->utf8_string = intern(xcb, "UTF8_STRING");
  if (xcb_connection_has_error(xcb)) return nullptr;
  return connection;
}

bool x11_connection_broken(X11Connection& connection) { return xcb_connection_has_error(connection.xcb) != 0; }

std::optional<X11ActiveWindow> x11_active_window(X11Connection& c) {
  const std::optional<uint32_t> window = cardinal(c, c.root, c.net_active_window, XCB_ATOM_WINDOW);
  if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
  // A stale id (the window has gone, the property was left behind) names no window either.
  xcb_generic_error_t* error = nullptr;
  ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c.xcb, xcb_get_window_attributes(c.xcb, *window), &error));
  std::free(error);
  if (!attributes) return std::nullopt;

  X11ActiveWindow active;
  active.pid = cardinal(c, *window, c.net_wm_pid, XCB_ATOM_CARDINAL).value_or(0);
  std::optional<std::string> title = property(c, *window, c.net_wm_name, c.utf8_string);
  if (!title) {
    if (auto legacy = property(c, *window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) title = latin1_to_utf8(*legacy);
  }
  active.title = title.value_or("");
  // A title may carry a trailing NUL; the title ends at the first one.
  if (auto nul = active.title.find('\0'); nul != std::string::npos) active.title.resize(nul);
  return active;
}

}  // namespace brivel
