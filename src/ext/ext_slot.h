// The companion's last page record, shared by reference count between the listener thread (which
// writes it) and the reader thread (which copies it). Empty until the first text post that is not a
// keepalive; never emptied again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace brivel {

inline constexpr std::string_view kExtBundle = "chrome-extension";

struct ExtRecord {
  std::string hash;  // the companion's identifier of the page text; keepalives match it byte for byte
  int32_t pid = 0;   // always 0: the text comes from no local process
  std::string bundle{kExtBundle};
  std::string kind;    // "page" when the companion gave none
  std::string app;     // the page's site
  std::string window;  // the page's title
  std::string text;
  std::chrono::steady_clock::time_point refreshed;  // created, or last refreshed by a keepalive

  bool operator==(const ExtRecord&) const = default;
};

// Hold `mutex` only while copying or replacing `record`; the record is replaced as a whole so a
// reader never sees a mixture of two posts.
struct ExtSlot {
  std::mutex mutex;
  std::optional<ExtRecord> record;
};

inline std::shared_ptr<ExtSlot> create_ext_slot() { return std::make_shared<ExtSlot>(); }

// A copy of the record taken under the lock, or nothing when the companion has posted no text yet.
inline std::optional<ExtRecord> copy_ext_record(ExtSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.record;
}

}  // namespace brivel
