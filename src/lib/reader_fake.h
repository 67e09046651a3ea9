// A desktop made of plain structs, for tests of the reader's walks and cycle without a display.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/reader.h"

namespace brivel {

// One node of a fake accessibility tree; nullopt members answer as a failing call.
struct FakeNode {
  std::optional<AxRole> role = AxRole::Other;
  std::optional<std::string> value;
  std::optional<std::string> document_text;
  std::optional<std::string> name;
  std::optional<std::string> selection;  // one selected range; "" when nothing is selected
  int selection_embedded = 0;            // the embedded object the range's first U+FFFC stands for
  bool focused = false;
  bool fail_first_child = false;
  bool fail_next_sibling = false;  // asking this node for its next sibling fails
  std::vector<std::shared_ptr<FakeNode>> children;
  // The children an earlier reading learned, walked instead of `children` until tree_changed().
  std::optional<std::vector<std::shared_ptr<FakeNode>>> learned_children;
  // What the text's embedded objects stand for, when not the children in order (a hypertext interface).
  std::vector<std::shared_ptr<FakeNode>> embedded;
  // Fields under the node that its text does not mark (what unmarked_fields gives).
  std::vector<std::shared_ptr<FakeNode>> unmarked;
  mutable int reads = 0;  // value, document, name and selection calls made on this node
  mutable int visits = 0;  // role calls made on this node
  mutable int selection_asks = 0;  // selection calls made on this node
  std::function<void()> on_selection_ask;  // e.g. moves a test's clock, as a slow application would
  std::function<void()> on_read;           // the same for the value, document and name calls
  std::function<void()> on_visit;          // the same for the role call
  bool whole_search_due = true;            // what whole_selection_search_due answers
  mutable int whole_searches = 0;          // whole_selection_searched calls
  bool showing = true;                     // what is_showing answers
  bool loading = false;                    // what is_loading answers
  bool out_of_view = false;                // says it could be seen yet is not on screen (a left tab's frame)
  // The nodes before and after in reading order (flows-from, flows-to), outside any parent's children
  // as a word processor's paragraphs off screen.
  std::weak_ptr<FakeNode> flows_from;
  std::weak_ptr<FakeNode> flows_to;

  FakeNode& add(std::shared_ptr<FakeNode> child) {
    children.push_back(std::move(child));
    return *this;
  }
};

inline std::shared_ptr<FakeNode> fake_node(AxRole role, std::optional<std::string> value = std::nullopt,
                                           std::optional<std::string> document_text = std::nullopt,
                                           std::optional<std::string> name = std::nullopt) {
  auto node = std::make_shared<FakeNode>();
  node->role = role;
  node->value = std::move(value);
  node->document_text = std::move(document_text);
  node->name = std::move(name);
  return node;
}

class FakeElement : public AxElement {
 public:
  FakeElement(std::shared_ptr<FakeNode> node, std::shared_ptr<FakeNode> parent = nullptr, size_t index = 0)
      : node_(std::move(node)), parent_(std::move(parent)), index_(index) {}

  std::optional<AxRole> role() override {
    ++node_->visits;
    if (node_->on_visit) node_->on_visit();
    return node_->role;
  }
  std::optional<std::string> value() override { return read(node_->value); }
  std::optional<std::string> document_text() override { return read(node_->document_text); }
  std::optional<std::string> name() override { return read(node_->name); }
  std::optional<std::vector<AxTextRange>> selected_ranges() override {
    ++node_->selection_asks;
    if (node_->on_selection_ask) node_->on_selection_ask();
    std::optional<std::string> text = read(node_->selection);
    if (!text) return std::nullopt;
    if (text->empty()) return std::vector<AxTextRange>{};
    return std::vector<AxTextRange>{{*text, node_->selection_embedded}};
  }
  bool is_focused() override { return node_->focused; }
  bool is_showing() override { return node_->showing; }
  bool is_loading() override { return node_->loading; }
  bool whole_selection_search_due() override { return node_->whole_search_due; }
  void whole_selection_searched() override { ++node_->whole_searches; }
  std::unique_ptr<AxElement> first_child() override {
    if (node_->fail_first_child || walked(*node_).empty()) return nullptr;
    return std::make_unique<FakeElement>(walked(*node_)[0], node_, 0);
  }
  std::unique_ptr<AxElement> next_sibling() override {
    if (!parent_ || node_->fail_next_sibling || index_ + 1 >= walked(*parent_).size()) return nullptr;
    return std::make_unique<FakeElement>(walked(*parent_)[index_ + 1], parent_, index_ + 1);
  }
  std::unique_ptr<AxElement> previous_sibling() override {
    if (!parent_ || index_ == 0) return nullptr;
    return std::make_unique<FakeElement>(walked(*parent_)[index_ - 1], parent_, index_ - 1);
  }
  std::unique_ptr<AxElement> flows_from() override { return flow(node_->flows_from); }
  std::unique_ptr<AxElement> flows_to() override { return flow(node_->flows_to); }
  std::unique_ptr<AxElement> embedded_object(int index) override {
    if (node_->embedded.empty()) return AxElement::embedded_object(index);
    if (index < 0 || static_cast<size_t>(index) >= node_->embedded.size()) return nullptr;
    return std::make_unique<FakeElement>(node_->embedded[static_cast<size_t>(index)]);
  }
  std::vector<std::unique_ptr<AxElement>> unmarked_fields() override {
    std::vector<std::unique_ptr<AxElement>> fields;
    for (auto& field : node_->unmarked) fields.push_back(std::make_unique<FakeElement>(field));
    return fields;
  }
  std::unique_ptr<AxElement> clone() override { return std::make_unique<FakeElement>(node_, parent_, index_); }

  const FakeNode& node() const { return *node_; }

 private:
  static const std::vector<std::shared_ptr<FakeNode>>& walked(const FakeNode& node) {
    return node.learned_children ? *node.learned_children : node.children;
  }
  // Placed among its parent's children when it is one of them.
  std::unique_ptr<AxElement> flow(const std::weak_ptr<FakeNode>& to) {
    std::shared_ptr<FakeNode> node = to.lock();
    if (!node) return nullptr;
    if (parent_)
      for (size_t i = 0; i < walked(*parent_).size(); ++i)
        if (walked(*parent_)[i] == node) return std::make_unique<FakeElement>(node, parent_, i);
    return std::make_unique<FakeElement>(node);
  }
  std::optional<std::string> read(const std::optional<std::string>& field) {
    ++node_->reads;
    if (node_->on_read) node_->on_read();
    return field;
  }
  std::shared_ptr<FakeNode> node_;
  std::shared_ptr<FakeNode> parent_;
  size_t index_;
};

// A window's element whose children are, while `learned` is set, those of the tree an earlier reading
// learned rather than those the window has now.
class FakeWindowElement : public FakeElement {
 public:
  FakeWindowElement(std::shared_ptr<FakeNode> root, const std::shared_ptr<FakeNode>& learned)
      : FakeElement(std::move(root)), learned_(learned) {}
  std::unique_ptr<AxElement> first_child() override {
    if (!learned_) return FakeElement::first_child();
    if (learned_->children.empty()) return nullptr;
    return std::make_unique<FakeElement>(learned_->children[0], learned_, 0);
  }

 private:
  const std::shared_ptr<FakeNode>& learned_;
};

// One foreground window, its tree and its focused node; change the members between cycles.
class FakeAccessibility : public Accessibility {
 public:
  std::optional<ForegroundWindow> window;
  std::shared_ptr<FakeNode> root;     // nullptr: the window has no accessible element
  // What an earlier reading learned of the window's tree: its top's children are walked instead of
  // root's until tree_changed(). nullptr: the tree as it is.
  std::shared_ptr<FakeNode> learned;
  int tree_changes = 0;
  std::shared_ptr<FakeNode> focused;  // nullptr: nothing has the focus
  // The element the application last named when its selection changed, and its parent.
  std::shared_ptr<FakeNode> hint;
  std::shared_ptr<FakeNode> hint_parent;
  // What shown_blocks gives: the blocks on screen, all children of `shown_parent`.
  std::vector<std::shared_ptr<FakeNode>> shown;
  std::shared_ptr<FakeNode> shown_parent;
  bool cut_short = false;  // what reading_cut_short answers
  std::chrono::nanoseconds greeting{};  // what greeting_time answers
  int foreground_calls = 0;

  std::optional<ForegroundWindow> foreground_window() override {
    ++foreground_calls;
    return window;
  }
  std::unique_ptr<AxElement> window_element(const ForegroundWindow&) override {
    if (!root) return nullptr;
    return std::make_unique<FakeWindowElement>(root, learned);
  }
  bool lies_in_window(AxElement& element, AxElement&) override {
    const FakeNode& node = static_cast<FakeElement&>(element).node();
    return root && (root.get() == &node || holds(*root, node));
  }
  void tree_changed() override {
    learned = nullptr;
    if (root) forget(*root);
    ++tree_changes;
  }
  std::unique_ptr<AxElement> focused_element(AxElement&) override {
    if (!focused) return nullptr;
    return placed(focused, focused_parent);
  }
  std::shared_ptr<FakeNode> focused_parent;  // nullptr: the focused element's siblings are not known
  // The focused element that only the question to its document finds (a page another process draws,
  // deeper in the window than the window's own search looks); given for a document it lies in.
  std::shared_ptr<FakeNode> page_focused;
  int page_focus_asks = 0;
  std::unique_ptr<AxElement> focused_in_document(AxElement& document) override {
    ++page_focus_asks;
    if (!page_focused || !holds(static_cast<FakeElement&>(document).node(), *page_focused)) return nullptr;
    return placed(page_focused, nullptr);
  }
  std::unique_ptr<AxElement> selection_hint(AxElement& document) override {
    if (!hint || !holds(static_cast<FakeElement&>(document).node(), *hint)) return nullptr;
    return placed(hint, hint_parent);
  }
  std::vector<std::unique_ptr<AxElement>> shown_blocks(AxElement&) override {
    std::vector<std::unique_ptr<AxElement>> blocks;
    for (auto& node : shown) blocks.push_back(placed(node, shown_parent));
    return blocks;
  }
  bool reading_cut_short() override { return cut_short; }
  std::chrono::nanoseconds greeting_time() override { return greeting; }
  bool in_page_out_of_view(AxElement& element) override {
    std::vector<const FakeNode*> path;
    if (!root || !path_to(*root, static_cast<FakeElement&>(element).node(), path)) return false;
    const auto page = std::find_if(path.begin(), path.end(), [](const FakeNode* node) { return node->role == AxRole::Document; });
    return page != path.end() && std::any_of(path.begin(), page, [](const FakeNode* node) { return node->out_of_view; });
  }

 private:
  static void forget(FakeNode& node) {
    node.learned_children.reset();
    for (auto& child : node.children) forget(*child);
  }
  // The nodes from `node` down to `inner`, both included.
  static bool path_to(const FakeNode& node, const FakeNode& inner, std::vector<const FakeNode*>& path) {
    path.push_back(&node);
    if (&node == &inner) return true;
    for (const auto& child : node.children)
      if (path_to(*child, inner, path)) return true;
    path.pop_back();
    return false;
  }
  static bool holds(const FakeNode& node, const FakeNode& inner) {
    return std::any_of(node.children.begin(), node.children.end(),
                       [&inner](const auto& child) { return child.get() == &inner || holds(*child, inner); });
  }
  static std::unique_ptr<AxElement> placed(const std::shared_ptr<FakeNode>& node, const std::shared_ptr<FakeNode>& parent) {
    size_t index = 0;
    if (parent)
      while (index < parent->children.size() && parent->children[index] != node) ++index;
    return std::make_unique<FakeElement>(node, parent, index);
  }
};

}  // namespace brivel
