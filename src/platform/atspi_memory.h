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
// It also keeps the applications the reader has asked: libatspi asks an application it meets for the
// first time for all its elements at once (WebKitGTK's page of 3,000 paragraphs: 0.2-0.6 s idle, 1-2 s
// for its first client, past the 800 ms call time-out when the machine is busy), and questions asked
// meanwhile wait. The slow answers
// of the reading that first asks an application are not the walks' to pay for (see greeting()).
//
// Elements are told apart by their libatspi object, which stays the same for as long as a reference
// is held (here). Elements no reading has used for a while are let go.
// Threads: one owner thread (the reader thread); nothing is shared.
#pragma once

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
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
  // A question answered within this is not held up by a greeting.
  static constexpr std::chrono::milliseconds kSlowAnswer{100};
  // The most an application's greeting may take from its first reading's walks: what a page of
  // thousands of paragraphs takes when it is the first client's, on a busy machine.
  static constexpr std::chrono::milliseconds kGreetingTime{4000};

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

  // One question to the application `bus` took `took`. A slow answer in the reading that first asked
  // the application counts as its greeting, up to kGreetingTime in all.
  void asked(std::string_view bus, std::chrono::nanoseconds took) {
    auto at = met_.find(bus);
    if (at == met_.end()) at = met_.emplace(std::string(bus), Meeting{reading_, kGreetingTime}).first;
    if (at->second.reading != reading_ || took < kSlowAnswer) return;
    const auto greeting = std::min(took, at->second.left);
    at->second.left -= greeting;
    greeting_ += greeting;
  }
  // What is left of the greeting of the application `bus`: none unless first asked in this reading.
  std::chrono::nanoseconds greeting_left(std::string_view bus) const {
    const auto at = met_.find(bus);
    return at != met_.end() && at->second.reading == reading_ ? at->second.left : std::chrono::nanoseconds{};
  }
  // What the current reading spent on greetings so far.
  std::chrono::nanoseconds greeting() const { return greeting_; }

  // Call at the start of each reading.
  void begin_reading() {
    greeting_ = {};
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
  struct Meeting {
    uint64_t reading;  // the reading that first asked it
    std::chrono::nanoseconds left;
  };
  std::map<std::string, Meeting, std::less<>> met_;
  std::chrono::nanoseconds greeting_{};
  uint64_t reading_ = 0;
  uint64_t pass_ = 1;
  uint64_t pass_began_ = 0;
};

}  // namespace brivel
