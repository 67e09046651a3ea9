// What the reader has learned about the elements of other applications' trees in the current pass
// of the window walks: an element's role, text, name, children and embedded objects. A walk that runs
// out of time in one reading goes on in the next from where it stopped, the part already walked
// answered from here with no question asked, until the walks go through; the next pass asks afresh.
// So a window too long to walk in one reading is still read whole, and an unchanged one the same
// way each time. Passes, not the applications' announcements of change, decide what is asked again:
// WebKitGTK announces no change to the text of a page's paragraphs. A pass that has not gone through
// after kPassReadings readings is given up, so nothing learned is older than that.
// Only answers are kept, never a failed call, and never a selection or a focus.
//
// Elements are told apart by their libatspi object, which stays the same for as long as a reference
// is held (here). Elements no reading has used for a while are let go.
// Threads: one owner thread (the reader thread); nothing is shared.
#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brivel {

class AtspiMemory {
 public:
  struct Unref {
    void operator()(AtspiAccessible* object) const { g_object_unref(object); }
  };
  using Owned = std::unique_ptr<AtspiAccessible, Unref>;
  static Owned hold(AtspiAccessible* object) { return Owned(static_cast<AtspiAccessible*>(g_object_ref(object))); }

  struct Element {
    Owned self;  // keeps the key alive
    std::optional<AtspiRole> role;
    std::optional<std::optional<std::string>> text;  // the whole text; inner nullopt: the element has none
    std::optional<std::string> name;
    std::optional<int> child_count;
    std::vector<Owned> children;  // by index; null where not asked yet
    std::map<int, Owned> embedded;
    // Of a document: its input fields, each with its parent (at most kFieldsPlaced).
    std::optional<std::vector<std::pair<Owned, Owned>>> fields;
    uint64_t pass = 0;
    uint64_t used = 0;
  };

  // Elements kept at most before those unused for kIdleReadings readings are let go.
  static constexpr size_t kMaxElements = 100000;
  static constexpr uint64_t kIdleReadings = 40;
  static constexpr uint64_t kPassReadings = 20;

  // The entry of `object` in the current pass, made empty the first time in a pass.
  Element& of(AtspiAccessible* object) {
    auto at = elements_.find(object);
    if (at == elements_.end()) {
      at = elements_.emplace(object, Element{}).first;
      at->second.self = hold(object);
    } else if (at->second.pass != pass_) {
      Owned self = std::move(at->second.self);
      at->second = Element{};
      at->second.self = std::move(self);
    }
    at->second.pass = pass_;
    at->second.used = reading_;
    return at->second;
  }

  // Call at the start of each reading.
  void begin_reading() {
    ++reading_;
    if (reading_ - pass_began_ >= kPassReadings) next_pass();
    if (elements_.size() <= kMaxElements) return;
    for (auto at = elements_.begin(); at != elements_.end();)
      at = at->second.used + kIdleReadings < reading_ ? elements_.erase(at) : std::next(at);
    if (elements_.size() > kMaxElements) elements_.clear();
  }

  // The walks went through: the next reading asks afresh.
  void next_pass() {
    ++pass_;
    pass_began_ = reading_;
  }

  size_t size() const { return elements_.size(); }

 private:
  std::unordered_map<AtspiAccessible*, Element> elements_;
  uint64_t reading_ = 0;
  uint64_t pass_ = 1;
  uint64_t pass_began_ = 0;
};

}  // namespace brivel
