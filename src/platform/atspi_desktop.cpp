#include "platform/atspi_desktop.h"

#include <atspi/atspi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <string_view>

#include "lib/selection_watch.h"
#include "platform/atspi_memory.h"
#include "platform/x11_foreground.h"

namespace brivel {
namespace {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;
using AccessiblePtr = GPtr<AtspiAccessible>;

// Questions of the current reading that went unanswered within the call time-out. The reader thread
// is the only one that asks (see the header), and the desktop resets it at each reading's start.
thread_local int unanswered_calls = 0;

// A question that an application left unanswered, as libatspi reports it: a call that timed out.
bool is_unanswered(const GError* error) {
  const std::string_view message = error->message ? error->message : "";
  return message.find("imeout") != std::string_view::npos || message.find("Did not receive a reply") != std::string_view::npos;
}

// Collects a call's error; the error is dropped, only its presence counts (and whether it was a time-out).
struct CallError {
  GError* error = nullptr;
  ~CallError() {
    if (!error) return;
    if (is_unanswered(error)) ++unanswered_calls;
    g_error_free(error);
  }
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
  // Whether the call failed, by an error or by a missing answer: libatspi gives up on a call that
  // outlives its time-out without an error, and such a call counts as unanswered too.
  bool failed(bool answer_missing) {
    if (answer_missing && !error) ++unanswered_calls;
    return answer_missing || error;
  }
};

std::optional<std::string> take_string(gchar* text) {
  if (!text) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

// The blocks of text a page shows at once, at most (a screen of short lines, with room to spare).
constexpr int kShownBlocks = 400;
// The roles of elements that hold a line of text of their own, as opposed to containers of blocks.
constexpr AtspiRole kTextBlockRoles[] = {ATSPI_ROLE_PARAGRAPH, ATSPI_ROLE_HEADING, ATSPI_ROLE_LIST_ITEM,
                                         ATSPI_ROLE_ENTRY,     ATSPI_ROLE_TEXT,    ATSPI_ROLE_LABEL,
                                         ATSPI_ROLE_STATIC,    ATSPI_ROLE_CAPTION, ATSPI_ROLE_TABLE_CELL,
                                         ATSPI_ROLE_BLOCK_QUOTE};

// The input fields of a document whose places are learned, at most (a long form's, with room to spare).
constexpr int kFieldsPlaced = 256;
constexpr AtspiRole kFieldRoles[] = {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT, ATSPI_ROLE_PASSWORD_TEXT};

// More elements than any toolkit nests around the one with the focus.
constexpr int kFocusedMatches = 64;
// A web page's scroll pane and document are its top's first children.
constexpr int kFocusedChildrenAsked = 4;
constexpr int kFocusChainLevels = 4;
// How far below a window another process's page is looked for.
constexpr int kEmbeddedRootDepth = 4;
constexpr int kEmbeddedRootNodes = 64;

constexpr std::string_view kEmbeddedObject = "\xEF\xBF\xBC";  // U+FFFC

AxRole role_kind(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT:
      return AxRole::Edit;
    case ATSPI_ROLE_PASSWORD_TEXT:
      return AxRole::Password;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_PARAGRAPH:
      return AxRole::Text;
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
      return AxRole::Document;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return AxRole::List;
    case ATSPI_ROLE_MENU:
      return AxRole::Menu;
    case ATSPI_ROLE_MENU_BAR:
      return AxRole::MenuBar;
    case ATSPI_ROLE_TOOL_BAR:
      return AxRole::ToolBar;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return AxRole::Tree;
    case ATSPI_ROLE_TABLE:
      return AxRole::DataGrid;
    default:
      return AxRole::Other;
  }
}

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

// Says it could be seen, yet is not on screen: how Firefox marks the frame of a tab the user left.
bool says_out_of_view(AtspiAccessible* object) {
  GPtr<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), ATSPI_STATE_VISIBLE) &&
         !atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING);
}

std::optional<std::string> name_of(AtspiAccessible* object) {
  CallError error;
  auto name = take_string(atspi_accessible_get_name(object, error.out()));
  if (error.failed(!name)) return std::nullopt;
  return name;
}

AccessiblePtr child_at(AtspiAccessible* parent, int index) {
  CallError error;
  AccessiblePtr child(atspi_accessible_get_child_at_index(parent, index, error.out()));
  if (error.failed(!child)) return nullptr;
  return child;
}

// Which application an element belongs to, known without asking it.
std::string_view bus_of(AtspiAccessible* object) {
  const AtspiApplication* app = object->parent.app;
  return app && app->bus_name ? app->bus_name : "";
}

std::optional<guint> process_of(AtspiAccessible* object) {
  CallError error;
  const guint pid = atspi_accessible_get_process_id(object, error.out());
  if (error || pid == 0) return std::nullopt;
  return pid;
}

// The elements `collection` names of one of `roles` (any role when none), with `state` when given, in
// tree order, at most `count`: one question; none when the application does not answer.
std::vector<AccessiblePtr> matches_in(AtspiCollection* collection, std::span<const AtspiRole> roles,
                                      std::optional<AtspiStateType> state, int count) {
  std::vector<AccessiblePtr> found;
  GPtr<AtspiStateSet> states(atspi_state_set_new(nullptr));
  if (state) atspi_state_set_add(states.get(), *state);
  GArray* role_array = nullptr;
  if (!roles.empty()) {
    role_array = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    for (AtspiRole role : roles) g_array_append_val(role_array, role);
  }
  GPtr<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                 ATSPI_Collection_MATCH_ALL, role_array,
                                                 role_array ? ATSPI_Collection_MATCH_ANY : ATSPI_Collection_MATCH_ALL,
                                                 nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
  if (role_array) g_array_free(role_array, TRUE);
  CallError error;
  GArray* matches = atspi_collection_get_matches(collection, rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, count,
                                                 TRUE, error.out());
  if (!matches) return found;
  for (guint i = 0; i < matches->len; ++i) {
    AccessiblePtr match(g_array_index(matches, AtspiAccessible*, i));
    if (!error && match) found.push_back(std::move(match));
  }
  g_array_free(matches, TRUE);
  return found;
}

// The same of the elements under `root`; none when its application offers no collection interface.
std::vector<AccessiblePtr> matches_under(AtspiAccessible* root, std::span<const AtspiRole> roles,
                                         std::optional<AtspiStateType> state, int count) {
  GPtr<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
  if (!collection) return {};
  return matches_in(collection.get(), roles, state, count);
}

// Every call gives up after this, but for an application being greeted (AtspiMemory).
constexpr int kCallTimeoutMs = 800;

thread_local int asking_depth = 0;

// Times a question to an element's application for `memory`'s greetings (AtspiMemory::asked); a
// question asked while another is timed is part of that one.
class Asking {
 public:
  Asking(AtspiMemory* memory, AtspiAccessible* object)
      : memory_(asking_depth++ == 0 ? memory : nullptr), object_(object), t0_(std::chrono::steady_clock::now()) {}
  ~Asking() {
    --asking_depth;
    if (memory_) memory_->asked(bus_of(object_), std::chrono::steady_clock::now() - t0_);
  }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;

 private:
  AtspiMemory* memory_;
  AtspiAccessible* object_;
  std::chrono::steady_clock::time_point t0_;
};

// `selections`, when given, decides whether the element's application is asked for its selection in
// this reading; the element and every element reached from it share it (see lib/selection_watch.h).
class AtspiElement : public AxElement {
 public:
  // `memory`, when given, answers what an earlier reading of the current pass learned and keeps what
  // this one learns (platform/atspi_memory.h).
  AtspiElement(AccessiblePtr object, SelectionWatch* selections, GPtr<AtspiAccessible> parent = nullptr, int index = 0,
               int siblings = 0, AtspiMemory* memory = nullptr)
      : object_(std::move(object)), selections_(selections), parent_(std::move(parent)), index_(index),
        siblings_(siblings), memory_(memory) {}

  // The element, knowing the document a walk found it in (for unmarked_fields()).
  static std::unique_ptr<AtspiElement> within(std::unique_ptr<AtspiElement> element, AtspiAccessible* document) {
    if (document) element->document_ = ref(document);
    return element;
  }

  std::optional<AxRole> role() override {
    if (!role_) {
      if (memory_) {
        if (const auto& known = memory_->of(object_.get()).role) return role_ = role_kind(*known);
      }
      const std::optional<AtspiRole> role = ask(object_.get(), [this]() -> std::optional<AtspiRole> {
        CallError error;
        const AtspiRole role = atspi_accessible_get_role(object_.get(), error.out());
        if (error.failed(role == ATSPI_ROLE_INVALID)) return std::nullopt;
        return role;
      });
      if (!role) return std::nullopt;
      if (memory_) memory_->of(object_.get()).role = *role;
      role_ = role_kind(*role);
    }
    return role_;
  }

  // Only editable text counts as a field's value.
  std::optional<std::string> value() override {
    if (is_password()) return std::nullopt;
    GPtr<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object_.get()));
    if (!editable) return std::nullopt;
    return document_text();
  }

  std::optional<std::string> document_text() override {
    if (is_password()) return std::nullopt;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return std::nullopt;
    if (memory_) {
      if (const auto& known = memory_->of(object_.get()).text) return *known;
    }
    const Asking asking(memory_, object_.get());
    CallError error;
    std::optional<std::string> whole = take_string(atspi_text_get_text(text.get(), 0, -1, error.out()));
    if (error.failed(!whole)) return std::nullopt;
    if (memory_) memory_->of(object_.get()).text = whole;
    return whole;
  }

  std::optional<std::string> name() override {
    if (is_password()) return std::nullopt;
    if (memory_) {
      if (const auto& known = memory_->of(object_.get()).name) return known;
    }
    std::optional<std::string> name = [this] {
      const Asking asking(memory_, object_.get());
      return name_of(object_.get());
    }();
    if (memory_ && name) memory_->of(object_.get()).name = name;
    return name;
  }

  bool is_focused() override {
    const Asking asking(memory_, object_.get());
    return has_state(object_.get(), ATSPI_STATE_FOCUSED);
  }

  bool is_showing() override {
    AtspiStateSet* states = state_set();
    return !states || atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
  }

  bool is_loading() override {
    AtspiStateSet* states = state_set();
    return states && atspi_state_set_contains(states, ATSPI_STATE_BUSY);
  }

  // Asked of the documents of a reading. A page still loading is not all there yet: finding no
  // selection in it says nothing of the page to come (a frame's selection made by its script as it loads).
  bool selection_search_due() override {
    if (!selections_) return true;
    const std::string_view app = bus_of(object_.get());
    if (is_loading()) selections_->loading(app);
    return selections_->should_ask(app);
  }
  bool whole_selection_search_due() override { return !selections_ || selections_->is_fresh(bus_of(object_.get())); }
  void whole_selection_searched() override {
    if (selections_) selections_->whole_searched(bus_of(object_.get()));
  }

  std::optional<std::vector<AxTextRange>> selected_ranges() override {
    if (is_password()) return std::nullopt;
    GPtr<AtspiText> text(atspi_accessible_get_text_iface(object_.get()));
    if (!text) return std::nullopt;
    const std::string_view app = bus_of(object_.get());
    if (selections_ && !selections_->should_ask(app)) return std::vector<AxTextRange>{};
    const Asking asking(memory_, object_.get());
    CallError error;
    const int count = atspi_text_get_n_selections(text.get(), error.out());
    if (error) return std::nullopt;
    if (selections_) selections_->answered(app);
    std::vector<AxTextRange> ranges;
    for (int i = 0; i < count; ++i) {
      CallError range_error;
      AtspiRange* range = atspi_text_get_selection(text.get(), i, range_error.out());
      if (range_error || !range) continue;
      const int start = range->start_offset;
      const int end = range->end_offset;
      g_free(range);
      CallError text_error;
      std::optional<std::string> part = take_string(atspi_text_get_text(text.get(), start, end, text_error.out()));
      if (text_error || !part) continue;
      AxTextRange selected{std::move(*part), 0};
      // Which embedded object the range's first U+FFFC stands for: the count of those before it.
      if (selected.text.find(kEmbeddedObject) != std::string::npos && start > 0) {
        CallError before_error;
        std::optional<std::string> before = take_string(atspi_text_get_text(text.get(), 0, start, before_error.out()));
        if (before_error || !before) continue;
        for (size_t at = 0; (at = before->find(kEmbeddedObject, at)) != std::string::npos; at += kEmbeddedObject.size())
          ++selected.first_embedded;
      }
      ranges.push_back(std::move(selected));
    }
    if (selections_ && !ranges.empty()) selections_->found(app);
    return ranges;
  }

  std::unique_ptr<AxElement> first_child() override {
    const int count = count_children(object_.get());
    if (count <= 0) return nullptr;
    AccessiblePtr child = child_of(object_.get(), 0);
    if (!child) return nullptr;
    return within(std::make_unique<AtspiElement>(std::move(child), selections_, ref(object_.get()), 0, count, memory_),
                  role_ == AxRole::Document ? object_.get() : document_.get());
  }

  std::unique_ptr<AxElement> previous_sibling() override {
    find_place();
    if (!parent_ || index_ <= 0 || index_ > siblings_) return nullptr;
    AccessiblePtr sibling = child_of(parent_.get(), index_ - 1);
    if (!sibling) return nullptr;
    return within(std::make_unique<AtspiElement>(std::move(sibling), selections_, ref(parent_.get()), index_ - 1,
                                                 siblings_, memory_),
                  document_.get());
  }

  std::unique_ptr<AxElement> next_sibling() override {
    find_place();
    if (!parent_ || index_ + 1 >= siblings_) return nullptr;
    AccessiblePtr sibling = child_of(parent_.get(), index_ + 1);
    if (!sibling) return nullptr;
    return within(std::make_unique<AtspiElement>(std::move(sibling), selections_, ref(parent_.get()), index_ + 1,
                                                 siblings_, memory_),
                  document_.get());
  }

  std::unique_ptr<AxElement> sibling_at(int offset) override {
    if (offset == 0) return clone();
    find_place();
    const int64_t index = static_cast<int64_t>(index_) + offset;
    if (!parent_ || index < 0 || index >= siblings_) return nullptr;
    AccessiblePtr sibling = child_of(parent_.get(), static_cast<int>(index));
    if (!sibling) return nullptr;
    return within(std::make_unique<AtspiElement>(std::move(sibling), selections_, ref(parent_.get()),
                                                 static_cast<int>(index), siblings_, memory_),
                  document_.get());
  }

  std::unique_ptr<AxElement> flows_from() override { return related(ATSPI_RELATION_FLOWS_FROM); }
  std::unique_ptr<AxElement> flows_to() override { return related(ATSPI_RELATION_FLOWS_TO); }

  // The first element the relation of `type` names; it learns its place when asked for a sibling
  // (Writer gives a paragraph off screen none).
  std::unique_ptr<AxElement> related(AtspiRelationType type) {
    CallError error;
    GArray* relations = atspi_accessible_get_relation_set(object_.get(), error.out());
    if (error.failed(!relations)) return nullptr;
    AccessiblePtr target;
    for (guint i = 0; i < relations->len; ++i) {
      AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
      if (!target && atspi_relation_get_relation_type(relation) == type && atspi_relation_get_n_targets(relation) > 0)
        target.reset(atspi_relation_get_target(relation, 0));
      g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    if (!target) return nullptr;
    auto element = within(std::make_unique<AtspiElement>(std::move(target), selections_, nullptr, 0, 0, memory_),
                          document_.get());
    element->place_when_asked();
    return element;
  }

  // The hypertext interface names the element behind each embedded object; the index-th child is
  // not it where the engine shows its text runs as children (Chromium).
  std::unique_ptr<AxElement> embedded_object(int index) override {
    GPtr<AtspiHypertext> hypertext(atspi_accessible_get_hypertext_iface(object_.get()));
    if (!hypertext) return AxElement::embedded_object(index);
    if (memory_) {
      const auto& known = memory_->of(object_.get()).embedded;
      if (const auto at = known.find(index); at != known.end())
        return within(std::make_unique<AtspiElement>(ref(at->second.get()), selections_, nullptr, 0, 0, memory_),
                      document_.get());
    }
    CallError link_error;
    const Asking asking(memory_, object_.get());
    GPtr<AtspiHyperlink> link(atspi_hypertext_get_link(hypertext.get(), index, link_error.out()));
    if (link_error || !link) return unlinked_object(index);
    CallError object_error;
    AccessiblePtr embedded(atspi_hyperlink_get_object(link.get(), 0, object_error.out()));
    if (object_error || !embedded) return nullptr;
    if (memory_) memory_->of(object_.get()).embedded.insert_or_assign(index, AtspiMemory::hold(embedded.get()));
    return within(std::make_unique<AtspiElement>(std::move(embedded), selections_, nullptr, 0, 0, memory_),
                  document_.get());
  }

  // WebKitGTK names no link for the field a <label> wraps: the block's text is the label's, in which
  // the field is an object, and the label is the block's only child.
  std::unique_ptr<AxElement> unlinked_object(int index) {
    std::unique_ptr<AxElement> child = first_child();
    if (!child || child->next_sibling()) return AxElement::embedded_object(index);
    if (child->document_text() != document_text()) return AxElement::embedded_object(index);
    return child->embedded_object(index);
  }

  // The fields of the element's document whose parent it is, found once a pass by asking the
  // document for all its fields, less those the element's embedded objects stood for.
  std::vector<std::unique_ptr<AxElement>> unmarked_fields() override {
    std::vector<std::unique_ptr<AxElement>> unmarked;
    if (!memory_ || !document_) return unmarked;
    const auto& fields = fields_of(document_.get());
    if (fields.empty()) return unmarked;
    const auto& marked = memory_->of(object_.get()).embedded;
    for (const auto& [parent, field] : fields) {
      if (parent.get() != object_.get()) continue;
      const bool is_marked = std::any_of(marked.begin(), marked.end(),
                                         [&field](const auto& entry) { return entry.second.get() == field.get(); });
      if (!is_marked)
        unmarked.push_back(within(std::make_unique<AtspiElement>(ref(field.get()), selections_, nullptr, 0, 0, memory_),
                                  document_.get()));
    }
    return unmarked;
  }

  std::unique_ptr<AxElement> clone() override {
    auto copy = within(std::make_unique<AtspiElement>(ref(object_.get()), selections_,
                                                      parent_ ? ref(parent_.get()) : nullptr, index_, siblings_, memory_),
                       document_.get());
    copy->role_ = role_;
    copy->place_unknown_ = place_unknown_;
    return copy;
  }

  AtspiAccessible* object() const { return object_.get(); }

  static AccessiblePtr ref(AtspiAccessible* object) { return AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(object))); }

  // A field whose role cannot be read is not known to be a password field; the walks have asked for
  // the role before any text, so this costs no call there.
  bool is_password() { return role() == AxRole::Password; }

  // An element found by a search rather than by a walk learns its parent and place when first asked
  // for a sibling.
  void place_when_asked() { place_unknown_ = true; }
  void find_place() {
    if (!place_unknown_) return;
    place_unknown_ = false;
    const Asking asking(memory_, object_.get());
    CallError parent_error;
    AccessiblePtr parent(atspi_accessible_get_parent(object_.get(), parent_error.out()));
    if (parent_error || !parent) return;
    CallError index_error;
    const int index = atspi_accessible_get_index_in_parent(object_.get(), index_error.out());
    const int count = count_children(parent.get());
    if (index_error || index < 0 || index >= count) return;
    parent_ = std::move(parent);
    index_ = index;
    siblings_ = count;
  }

  // The number of `parent`'s children, -1 when asking fails.
  int count_children(AtspiAccessible* parent) {
    if (memory_) {
      if (const auto& known = memory_->of(parent).child_count) return *known;
    }
    const int count = ask(parent, [parent] {
      CallError error;
      const int count = atspi_accessible_get_child_count(parent, error.out());
      return error.failed(count < 0) ? -1 : count;
    });
    if (count < 0) return -1;
    if (memory_) memory_->of(parent).child_count = count;
    return count;
  }

  AccessiblePtr child_of(AtspiAccessible* parent, int index) {
    if (!memory_) return child_at(parent, index);
    AtspiMemory::Element& known = memory_->of(parent);
    if (index >= 0 && static_cast<size_t>(index) < known.children.size() && known.children[index])
      return ref(known.children[index].get());
    AccessiblePtr child = ask(parent, [parent, index] { return child_at(parent, index); });
    if (!child || index < 0) return child;
    if (known.children.size() <= static_cast<size_t>(index)) known.children.resize(static_cast<size_t>(index) + 1);
    known.children[index] = AtspiMemory::hold(child.get());
    return child;
  }

  // A document's input fields with their parents, asked of the document once a pass (one question for
  // the whole page, and one for each field's parent).
  const std::vector<std::pair<AtspiMemory::Owned, AtspiMemory::Owned>>& fields_of(AtspiAccessible* document) {
    AtspiMemory::Element& known = memory_->of(document);
    if (known.fields) return *known.fields;
    auto& fields = known.fields.emplace();
    const Asking asking(memory_, document);
    for (AccessiblePtr& field : matches_under(document, kFieldRoles, std::nullopt, kFieldsPlaced)) {
      CallError parent_error;
      AccessiblePtr parent(atspi_accessible_get_parent(field.get(), parent_error.out()));
      if (parent_error || !parent) continue;
      fields.emplace_back(AtspiMemory::hold(parent.get()), AtspiMemory::hold(field.get()));
    }
    return fields;
  }

  // One question about `object` on the walks' way down, timed for its application's greeting
  // (AtspiMemory::asked). While the application is greeted the question waits for as long as the
  // greeting may still take, not the usual time-out: its answer is late, not missing.
  template <class Call>
  auto ask(AtspiAccessible* object, const Call& call) -> decltype(call()) {
    const auto left = memory_ ? memory_->greeting_left(bus_of(object)) : std::chrono::nanoseconds{};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    if (wait > kCallTimeoutMs) atspi_set_timeout(static_cast<int>(wait), -1);
    const Asking asking(memory_, object);
    auto answer = call();
    if (wait > kCallTimeoutMs) atspi_set_timeout(kCallTimeoutMs, -1);
    return answer;
  }

  AccessiblePtr object_;
  AccessiblePtr document_;
  SelectionWatch* selections_;
  AccessiblePtr parent_;
  int index_;
  int siblings_;
  AtspiMemory* memory_;
  bool place_unknown_ = false;
  std::optional<AxRole> role_;
  GPtr<AtspiStateSet> states_;

  // The element's states, asked once for the reading.
  AtspiStateSet* state_set() {
    if (!states_) {
      const Asking asking(memory_, object_.get());
      states_.reset(atspi_accessible_get_state_set(object_.get()));
    }
    return states_.get();
  }
};

// Whether `ancestor` is `object` or one of its ancestors within a tree's depth (libatspi keeps one
// object per element, and most parents in its cache). `top`, when given, receives the element the way
// up ended at when that one names no parent.
bool lies_under(AtspiAccessible* object, AtspiAccessible* ancestor, AccessiblePtr* top = nullptr) {
  AccessiblePtr at(static_cast<AtspiAccessible*>(g_object_ref(object)));
  for (int level = 0; level <= kTextMaxDepth; ++level) {
    if (at.get() == ancestor) return true;
    CallError error;
    AccessiblePtr parent(atspi_accessible_get_parent(at.get(), error.out()));
    if (error) return false;
    if (!parent) {
      if (top) *top = std::move(at);
      return false;
    }
    at = std::move(parent);
  }
  return false;
}

// The last element in tree order under `root` whose state says "focused": the innermost of nested ones.
AccessiblePtr search_focused(AtspiAccessible* root);

// The last of the elements `collection` names as focused: the innermost of nested ones.
AccessiblePtr last_focused_in(AtspiCollection* collection) {
  std::vector<AccessiblePtr> focused = matches_in(collection, {}, ATSPI_STATE_FOCUSED, kFocusedMatches);
  return focused.empty() ? nullptr : std::move(focused.back());
}

// Asks the first elements down from `top` that answer collection questions (among each level's first
// few children, a few levels down) for their focused elements, the last one found kept in `found`.
// Gives whether any such element was there to ask, or the page left a question unanswered (walking
// it would only meet more of those).
bool focused_by_collections(AtspiAccessible* top, int level, AccessiblePtr& found) {
  CallError error;
  const int count = atspi_accessible_get_child_count(top, error.out());
  if (error.failed(count < 0)) return true;
  bool asked = false;
  for (int i = 0; i < std::min(count, kFocusedChildrenAsked); ++i) {
    AccessiblePtr child = child_at(top, i);
    if (!child) return true;
    if (GPtr<AtspiCollection> collection{atspi_accessible_get_collection_iface(child.get())}) {
      asked = true;
      if (AccessiblePtr focused = last_focused_in(collection.get())) found = std::move(focused);
    } else if (level + 1 < kFocusChainLevels) {
      asked = focused_by_collections(child.get(), level + 1, found) || asked;
    }
  }
  return asked;
}

AccessiblePtr last_focused_under(AtspiAccessible* root) {
  if (GPtr<AtspiCollection> collection{atspi_accessible_get_collection_iface(root)})
    return last_focused_in(collection.get());
  // A WebKitGTK page's top has no collection, its scroll pane just below has one: one question there
  // instead of a walk that asks for every child of a long page, thousands of questions each reading.
  AccessiblePtr found;
  if (focused_by_collections(root, 0, found)) return found;
  return search_focused(root);
}

// The first of an element's first few children that says "focused".
AccessiblePtr focused_child(AtspiAccessible* parent) {
  CallError error;
  const int count = atspi_accessible_get_child_count(parent, error.out());
  if (error) return nullptr;
  for (int i = 0; i < std::min(count, kFocusedChildrenAsked); ++i) {
    AccessiblePtr child = child_at(parent, i);
    if (child && has_state(child.get(), ATSPI_STATE_FOCUSED)) return child;
  }
  return nullptr;
}

// The innermost of the focused elements that lead down from `top`, each among its parent's first
// children (WebKitGTK: the page's scroll pane, then its document); not below a document.
AccessiblePtr focused_chain(AtspiAccessible* top) {
  AccessiblePtr found;
  AtspiAccessible* at = top;
  for (int level = 0; level < kFocusChainLevels; ++level) {
    AccessiblePtr child = focused_child(at);
    if (!child) break;
    found = std::move(child);
    at = found.get();
    CallError error;
    if (role_kind(atspi_accessible_get_role(at, error.out())) == AxRole::Document && !error) break;
  }
  return found;
}

// The elements near the top of `root`'s tree that another process shows (WebKitGTK's page, two levels
// below its window), found breadth first within a few levels and nodes; not looked into.
std::vector<AccessiblePtr> other_process_roots(AtspiAccessible* root) {
  std::vector<AccessiblePtr> found;
  const std::string own(bus_of(root));
  std::vector<AccessiblePtr> level;
  level.push_back(AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(root))));
  int visited = 0;
  for (int depth = 0; depth < kEmbeddedRootDepth && !level.empty(); ++depth) {
    std::vector<AccessiblePtr> next;
    for (AccessiblePtr& parent : level) {
      CallError error;
      const int count = atspi_accessible_get_child_count(parent.get(), error.out());
      if (error) continue;
      for (int i = 0; i < count && visited < kEmbeddedRootNodes; ++i, ++visited) {
        AccessiblePtr child = child_at(parent.get(), i);
        if (!child) continue;
        if (bus_of(child.get()) != own)
          found.push_back(std::move(child));
        else
          next.push_back(std::move(child));
      }
    }
    level = std::move(next);
  }
  return found;
}

// Finds the focused element by walking when the application offers no collection interface; bounded
// like the text walk so that a slow application costs at most this cycle. Below an element that says
// "focused" only its own subtree is searched, for the innermost one.
AccessiblePtr search_focused(AtspiAccessible* root) {
  const auto t0 = std::chrono::steady_clock::now();
  int visited = 0;
  // Children are asked for one at a time as the walk reaches them: a long page's thousands of
  // paragraphs cost no more than the walk's time.
  struct Frame {
    AccessiblePtr object;
    int depth;
    int count;
    int next = 0;
  };
  std::vector<Frame> stack;
  AccessiblePtr found;
  auto enter = [&](AccessiblePtr object, int depth) {
    if (visited++ > kWalkMaxCounter || std::chrono::steady_clock::now() - t0 >= kWalkBudget) return false;
    if (has_state(object.get(), ATSPI_STATE_FOCUSED)) {
      found = AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(object.get())));
      stack.clear();
    }
    int count = 0;
    if (depth < kTextMaxDepth) {
      CallError error;
      count = atspi_accessible_get_child_count(object.get(), error.out());
      if (error) count = 0;
    }
    stack.push_back({std::move(object), depth, count});
    return true;
  };
  if (!enter(AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(root))), 0)) return found;
  while (!stack.empty()) {
    Frame& at = stack.back();
    if (at.next >= at.count) {
      stack.pop_back();
      continue;
    }
    const int depth = at.depth + 1;
    AccessiblePtr child = child_at(at.object.get(), at.next++);
    if (child && !enter(std::move(child), depth)) break;
  }
  return found;
}

class AtspiDesktop : public Accessibility {
 public:
  AtspiDesktop() : context_(g_main_context_new()) {
    atspi_set_main_context(context_);
    const int result = atspi_init();
    ready_ = result == 0 || result == 1;
    // Every call gives up after 800 ms, also for an application that started a moment ago (libatspi
    // would otherwise wait up to 15 s for it), so a hung application costs at most its cycle.
    atspi_set_timeout(kCallTimeoutMs, -1);
    // Without the events every reading asks every paragraph for a selection, as before.
    if (ready_) {
      listener_ = atspi_event_listener_new(&AtspiDesktop::on_event, this, nullptr);
      CallError error;
      if (!atspi_event_listener_register(listener_, kSelectionChanged, error.out()) || error) {
        g_object_unref(listener_);
        listener_ = nullptr;
      } else {
        // Without focus events a field the page leaves out of its tree is not found; the rest is.
        CallError focus_error;
        focus_listened_ = atspi_event_listener_register(listener_, kFocusChanged, focus_error.out()) && !focus_error;
      }
    }
  }
  ~AtspiDesktop() override {
    if (listener_) {
      CallError error;
      atspi_event_listener_deregister(listener_, kSelectionChanged, error.out());
      if (focus_listened_) {
        CallError focus_error;
        atspi_event_listener_deregister(listener_, kFocusChanged, focus_error.out());
      }
      g_object_unref(listener_);
    }
    g_main_context_unref(context_);
  }

  std::optional<ForegroundWindow> foreground_window() override {
    // Messages that arrived between cycles (signals libatspi subscribed to) are handled here, on
    // this thread, so they never pile up.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (unanswered_calls > 0) selections_.unanswered();
    selections_.begin_reading();
    memory_.begin_reading();
    unanswered_calls = 0;
    frame_.reset();

    if (x11_ && x11_connection_broken(*x11_)) x11_.reset();
    if (!x11_) x11_ = connect_x11();
    if (x11_) {
      if (std::optional<X11ActiveWindow> active = x11_active_window(*x11_))
        return ForegroundWindow{active->pid, process_image_name(active->pid), std::move(active->title)};
      // X names no active window: the focus is with a client that is not an X client (a Wayland
      // application beside Xwayland), whose frame AT-SPI still reports as active.
    }
    return active_frame();
  }

  std::unique_ptr<AxElement> window_element(const ForegroundWindow& window) override {
    if (!ready_) return nullptr;
    SelectionWatch* selections = listener_ ? &selections_ : nullptr;
    AtspiMemory* memory = &memory_;
    if (frame_) return std::make_unique<AtspiElement>(std::move(frame_), selections, nullptr, 0, 0, memory);
    AccessiblePtr app = application_of(window.pid);
    if (!app) return nullptr;
    CallError error;
    const int count = atspi_accessible_get_child_count(app.get(), error.out());
    if (error || count <= 0) return nullptr;
    AccessiblePtr titled;
    AccessiblePtr only;
    for (int i = 0; i < count; ++i) {
      AccessiblePtr frame = child_at(app.get(), i);
      if (!frame) continue;
      if (has_state(frame.get(), ATSPI_STATE_ACTIVE))
        return std::make_unique<AtspiElement>(std::move(frame), selections, nullptr, 0, 0, memory);
      if (!titled && name_of(frame.get()) == window.title) titled = AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(frame.get())));
      if (count == 1) only = std::move(frame);
    }
    if (titled) return std::make_unique<AtspiElement>(std::move(titled), selections, nullptr, 0, 0, memory);
    if (only) return std::make_unique<AtspiElement>(std::move(only), selections, nullptr, 0, 0, memory);
    return nullptr;
  }

  std::unique_ptr<AxElement> focused_element(AxElement& window) override {
    AtspiAccessible* root = static_cast<AtspiElement&>(window).object();
    AccessiblePtr found = last_focused_under(root);
    // A collection answers for its own process only: a web view's page, where the window's own
    // process holds no focus, is asked on its own (its top need not say "focused" when the focus is
    // in one of its frames).
    if (!found) {
      for (AccessiblePtr& page : other_process_roots(root))
        if ((found = focused_in_page(page.get()))) break;
    }
    return as_focused(std::move(found));
  }

  // The page's own question, never a walk of the window down to it: Epiphany's page lies a dozen
  // levels below its window, under a hundred or more of the window's own elements.
  std::unique_ptr<AxElement> focused_in_document(AxElement& document) override {
    return as_focused(focused_in_page(static_cast<AtspiElement&>(document).object()));
  }

  std::unique_ptr<AxElement> as_focused(AccessiblePtr found) {
    if (!found) return nullptr;
    // A paragraph's neighbours may hold the rest of its selection (lib/reader.h, read_window).
    CallError role_error;
    if (role_kind(atspi_accessible_get_role(found.get(), role_error.out())) == AxRole::Text && !role_error)
      return placed(found.get());
    // The focused element is always asked for its selection: one call.
    return std::make_unique<AtspiElement>(std::move(found), nullptr);
  }

  std::unique_ptr<AxElement> selection_hint(AxElement& document) override {
    AtspiAccessible* page = static_cast<AtspiElement&>(document).object();
    const auto at = hints_.find(bus_of(page));
    if (at == hints_.end()) return nullptr;
    AtspiAccessible* hint = at->second.get();
    // A browser names the selection of whichever tab it was made in; another tab's is not in view.
    if (!lies_under(hint, page)) return nullptr;
    return placed(hint);
  }

  // The element with its place among its siblings, so they can be asked too; asked for its selection
  // whatever its application's quiet spell.
  std::unique_ptr<AxElement> placed(AtspiAccessible* hint) {
    CallError parent_error;
    AccessiblePtr parent(atspi_accessible_get_parent(hint, parent_error.out()));
    if (parent_error || !parent) return std::make_unique<AtspiElement>(AtspiElement::ref(hint), nullptr);
    CallError index_error;
    const int index = atspi_accessible_get_index_in_parent(hint, index_error.out());
    CallError count_error;
    const int count = atspi_accessible_get_child_count(parent.get(), count_error.out());
    if (index_error || count_error || index < 0 || index >= count)
      return std::make_unique<AtspiElement>(AtspiElement::ref(hint), nullptr);
    return std::make_unique<AtspiElement>(AtspiElement::ref(hint), nullptr, std::move(parent), index, count,
                                          &memory_);
  }

  std::vector<std::unique_ptr<AxElement>> shown_blocks(AxElement& document) override {
    std::vector<std::unique_ptr<AxElement>> blocks;
    for (AccessiblePtr& block : matches_under(static_cast<AtspiElement&>(document).object(), kTextBlockRoles,
                                              ATSPI_STATE_SHOWING, kShownBlocks)) {
      // Asked whatever the application's quiet spell: a selection read from here is kept, and checked
      // in the readings that follow (lib/reader.h, ReaderMemory).
      auto element = std::make_unique<AtspiElement>(std::move(block), nullptr, nullptr, 0, 0, &memory_);
      element->place_when_asked();
      blocks.push_back(std::move(element));
    }
    return blocks;
  }

  bool reading_cut_short() override { return unanswered_calls > 0; }

  std::chrono::nanoseconds greeting_time() override { return memory_.greeting(); }

  void window_read_through() override { memory_.next_pass(); }

  // Asked of each element on the way up, never from what a walk learned (libatspi keeps the parents it
  // was told of, and hears when they change). A page that another process shows in the window
  // (WebKitGTK's) is taken as it comes: the window's own process does not answer for it. LibreOffice
  // may hang the window's contents under a frame of their own, titled as the window and naming no
  // parent, rather than under the frame its application lists (Chromium's page of a tab the user left
  // ends at the page itself).
  bool lies_in_window(AxElement& element, AxElement& window) override {
    AtspiAccessible* object = static_cast<AtspiElement&>(element).object();
    AtspiAccessible* frame = static_cast<AtspiElement&>(window).object();
    if (bus_of(object) != bus_of(frame)) return true;
    AccessiblePtr top;
    if (lies_under(object, frame, &top)) return true;
    if (!top || top.get() == object) return false;
    CallError error;
    if (atspi_accessible_get_role(top.get(), error.out()) != ATSPI_ROLE_FRAME || error) return false;
    const std::optional<std::string> title = name_of(top.get());
    return title && title == name_of(frame);
  }

  void tree_changed() override { memory_.next_pass(); }

  // Up from the element to its application, each parent asked now; a frame's document is passed on the
  // way to its page's, and what holds the page is asked for its states.
  bool in_page_out_of_view(AxElement& element) override {
    std::vector<AccessiblePtr> above_page;
    bool in_page = false;
    AccessiblePtr at = AtspiElement::ref(static_cast<AtspiElement&>(element).object());
    for (int level = 0; level <= kTextMaxDepth; ++level) {
      CallError role_error;
      const AtspiRole role = atspi_accessible_get_role(at.get(), role_error.out());
      if (role_error || role == ATSPI_ROLE_APPLICATION) break;
      if (role_kind(role) == AxRole::Document) {
        in_page = true;
        above_page.clear();
      } else {
        above_page.push_back(AtspiElement::ref(at.get()));
      }
      CallError error;
      AccessiblePtr parent(atspi_accessible_get_parent(at.get(), error.out()));
      if (error || !parent) break;
      at = std::move(parent);
    }
    return in_page && std::any_of(above_page.begin(), above_page.end(),
                                  [](const AccessiblePtr& holder) { return says_out_of_view(holder.get()); });
  }

 private:
  static constexpr const char* kSelectionChanged = "object:text-selection-changed";
  static constexpr const char* kFocusChanged = "object:state-changed:focused";

  // Runs while foreground_window() drains the main context, on the reader thread.
  static void on_event(AtspiEvent* event, void* data) {
    auto* desktop = static_cast<AtspiDesktop*>(data);
    if (event->source && event->type) {
      const std::string_view bus = bus_of(event->source);
      if (std::string_view(event->type).starts_with(kFocusChanged)) {
        if (event->detail1)
          if (std::optional<guint> pid = process_of(event->source))
            desktop->focus_.insert_or_assign(*pid, AtspiElement::ref(event->source));
      } else {
        desktop->selections_.selection_changed(bus);
        desktop->hints_.insert_or_assign(std::string(bus), AtspiElement::ref(event->source));
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // The innermost focused element of a page that holds the focus. WebKitGTK marks its scroll pane and
  // document focused as well, and leaves some fields out of the tree (a field inside a button or a
  // role=textbox element) while still announcing their focus: the element the page's application last
  // announced, while it still says so, else the page's own answer to "what is focused", which asks no
  // element for its selection or caret (those calls kill WebKitGTK's web process when asked of a
  // field's container).
  AccessiblePtr focused_in_page(AtspiAccessible* page) {
    const std::optional<guint> pid = process_of(page);
    const auto at = pid ? focus_.find(*pid) : focus_.end();
    if (at != focus_.end()) {
      AtspiAccessible* announced = at->second.get();
      CallError error;
      const AtspiRole role = atspi_accessible_get_role(announced, error.out());
      if (!error && role_kind(role) != AxRole::Document && has_state(announced, ATSPI_STATE_FOCUSED))
        return AtspiElement::ref(announced);
    }
    if (AccessiblePtr found = last_focused_under(page)) return found;
    return focused_chain(page);
  }

  // The registered application whose process is `pid`.
  AccessiblePtr application_of(int64_t pid) {
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    CallError error;
    const int count = atspi_accessible_get_child_count(desktop.get(), error.out());
    if (error) return nullptr;
    for (int i = 0; i < count; ++i) {
      AccessiblePtr app = child_at(desktop.get(), i);
      if (!app) continue;
      CallError pid_error;
      const guint app_pid = atspi_accessible_get_process_id(app.get(), pid_error.out());
      if (!pid_error && static_cast<int64_t>(app_pid) == pid) return app;
    }
    return nullptr;
  }

  // Without an X server, or when X names no active window: the frame whose state is active, kept for
// window_element().
  std::optional<ForegroundWindow> active_frame() {
    if (!ready_) return std::nullopt;
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return std::nullopt;
    CallError error;
    const int apps = atspi_accessible_get_child_count(desktop.get(), error.out());
    if (error) return std::nullopt;
    for (int i = 0; i < apps; ++i) {
      AccessiblePtr app = child_at(desktop.get(), i);
      if (!app) continue;
      CallError count_error;
      const int frames = atspi_accessible_get_child_count(app.get(), count_error.out());
      if (count_error) continue;
      for (int k = 0; k < frames; ++k) {
        AccessiblePtr frame = child_at(app.get(), k);
        if (!frame || !has_state(frame.get(), ATSPI_STATE_ACTIVE)) continue;
        CallError pid_error;
        const guint pid = atspi_accessible_get_process_id(app.get(), pid_error.out());
        ForegroundWindow window{pid_error ? 0 : static_cast<int64_t>(pid), std::nullopt, name_of(frame.get()).value_or("")};
        if (window.pid != 0) window.image_name = process_image_name(window.pid);
        frame_ = std::move(frame);
        return window;
      }
    }
    return std::nullopt;
  }

  GMainContext* context_;
  bool ready_ = false;
  AtspiEventListener* listener_ = nullptr;
  SelectionWatch selections_;
  AtspiMemory memory_;
  // Per application (bus name), the element its last "text selection changed" named.
  std::map<std::string, AccessiblePtr, std::less<>> hints_;
  // Per process, the element its last "focused" event named as gaining the focus. Not per bus name:
  // an event names a web page's process by its unique name, the page's elements by the name its
  // window's process gave it.
  std::map<guint, AccessiblePtr> focus_;
  bool focus_listened_ = false;
  X11ConnectionPtr x11_;
  AccessiblePtr frame_;
};

}  // namespace

std::unique_ptr<Accessibility> create_atspi_desktop() { return std::make_unique<AtspiDesktop>(); }

std::optional<std::string> process_image_name(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // A path of any length the kernel gives is taken: the 260-unit image-path limit belongs to another
  // system, and a program installed deep in a folder tree is still the same browser or mail client.
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  const size_t slash = target.rfind('/');
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace brivel
