#include "lib/reader_walks.h"

#include <gtest/gtest.h>

#include "lib/reader_fake.h"

namespace brivel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock that stands still unless a test moves it.
struct ManualClock {
  Clock::time_point now = Clock::time_point{} + 1h;
  SteadyClock fn() {
    return [this] { return now; };
  }
};

std::string walk_text(const std::shared_ptr<FakeNode>& root, bool mail_mode, WalkContext* out_walk = nullptr) {
  ManualClock clock;
  WalkContext walk{clock.fn(), clock.now};
  std::string text;
  FakeElement element(root);
  collect_text(element, 0, walk, text, mail_mode);
  if (out_walk) *out_walk = walk;
  return text;
}

std::vector<const FakeNode*> walk_documents(const std::shared_ptr<FakeNode>& root) {
  ManualClock clock;
  WalkContext walk{clock.fn(), clock.now};
  std::vector<std::unique_ptr<AxElement>> documents;
  FakeElement element(root);
  collect_documents(element, 0, walk, documents);
  std::vector<const FakeNode*> found;
  for (auto& d : documents) found.push_back(&static_cast<FakeElement&>(*d).node());
  return found;
}

// A chain of `levels` nested panes under a root; each pane holds a label "L<level + 1>" (the label's
// own level) and then the next pane.
std::shared_ptr<FakeNode> deep_chain(int levels) {
  auto root = fake_node(AxRole::Other);
  auto at = root;
  for (int level = 1; level <= levels; ++level) {
    auto pane = fake_node(AxRole::Other);
    pane->add(fake_node(AxRole::Text, std::nullopt, std::nullopt, "L" + std::to_string(level + 1)));
    at->add(pane);
    at = pane;
  }
  return root;
}

TEST(ReaderWalks, ReadersGiveNothingForBlankOrMissingText) {
  struct Row {
    std::optional<std::string> given;
    std::optional<std::string> expected;
  };
  for (const Row& row : std::vector<Row>{{std::nullopt, std::nullopt},
                                         {"", std::nullopt},
                                         {" \t\n\u00a0\u3000", std::nullopt},
                                         {"  two words ", "  two words "}}) {
    auto node = fake_node(AxRole::Edit, row.given, row.given);
    FakeElement element(node);
    EXPECT_EQ(read_value_pattern(element), row.expected);
    EXPECT_EQ(read_document_text(element), row.expected);
  }
}

TEST(ReaderWalks, DocumentsAreFoundButNotLookedInto) {
  auto window_is_document = fake_node(AxRole::Document);
  window_is_document->add(fake_node(AxRole::Document));
  EXPECT_EQ(walk_documents(window_is_document), std::vector<const FakeNode*>{window_is_document.get()});

  auto in_list = fake_node(AxRole::Document);
  auto list = fake_node(AxRole::List);
  list->add(in_list);
  auto in_password = fake_node(AxRole::Document);
  auto password = fake_node(AxRole::Password);
  password->add(in_password);
  auto first = fake_node(AxRole::Document);
  auto second = fake_node(AxRole::Document);
  auto pane = fake_node(AxRole::Other);
  pane->add(first);
  auto unreadable = fake_node(AxRole::Other);
  unreadable->role = std::nullopt;  // counts as a plain container
  unreadable->add(second);
  auto root = fake_node(AxRole::Other);
  root->add(list).add(pane).add(password).add(unreadable);
  EXPECT_EQ(walk_documents(root), (std::vector<const FakeNode*>{first.get(), second.get()}));

  // Panes at levels 1..39: a document in the last one is at level 40 and found, one level deeper not.
  auto deep = deep_chain(39);
  auto last_pane = deep;
  for (int i = 0; i < 39; ++i) last_pane = last_pane->children.back();
  auto at_40 = fake_node(AxRole::Document);
  last_pane->children = {at_40};
  EXPECT_EQ(walk_documents(deep), std::vector<const FakeNode*>{at_40.get()});
  auto pane_40 = fake_node(AxRole::Other);
  pane_40->add(fake_node(AxRole::Document));
  last_pane->children = {pane_40};
  EXPECT_EQ(walk_documents(deep), std::vector<const FakeNode*>{});
}

TEST(ReaderWalks, TextOfEachKindOfElement) {
  struct Row {
    const char* name;
    std::shared_ptr<FakeNode> root;
    std::string expected;
  };
  auto edit = fake_node(AxRole::Edit, "value");
  edit->add(fake_node(AxRole::Text, std::nullopt, std::nullopt, "one"))
      .add(fake_node(AxRole::Text, std::nullopt, "two"));
  auto text_with_children = fake_node(AxRole::Text, "label");
  text_with_children->add(fake_node(AxRole::Text, "hidden"));
  auto document = fake_node(AxRole::Document, std::nullopt, "doc body");
  document->add(fake_node(AxRole::Text, "not again"));
  auto preference = fake_node(AxRole::Other);
  preference->add(fake_node(AxRole::Text, "v", "d", "n"))
      .add(fake_node(AxRole::Text, " ", "d", "n"))
      .add(fake_node(AxRole::Text, std::nullopt, " \t", "n"))
      .add(fake_node(AxRole::Text, std::nullopt, std::nullopt, "   "))
      .add(fake_node(AxRole::Text, std::nullopt, std::nullopt, " padded "));
  auto empty_edit = fake_node(AxRole::Edit);
  empty_edit->add(fake_node(AxRole::Text, "child"));
  auto others_ignored = fake_node(AxRole::Other, "pane value", "pane text", "pane name");
  others_ignored->add(fake_node(AxRole::Menu, "menu value")).add(fake_node(AxRole::Text, "x"));

  for (const Row& row : std::vector<Row>{
           {"edit then its children", edit, "value\none two "},
           {"text is a leaf", text_with_children, "label "},
           {"document is a leaf", document, "doc body\n"},
           {"value, document text, then name", preference, "v d n  padded  "},
           {"edit without text still walks", empty_edit, "child "},
           {"other roles only walk", others_ignored, "x "},
       }) {
    EXPECT_EQ(walk_text(row.root, false), row.expected) << row.name;
  }
}

TEST(ReaderWalks, MailModeSkipsLabelContainers) {
  auto root = fake_node(AxRole::Other);
  for (AxRole role : {AxRole::List, AxRole::Menu, AxRole::MenuBar, AxRole::ToolBar, AxRole::Tree, AxRole::DataGrid}) {
    auto container = fake_node(role);
    container->add(fake_node(AxRole::Text, "item"));
    root->add(container);
  }
  root->add(fake_node(AxRole::Document, "message body"));
  EXPECT_EQ(walk_text(root, false), "item item item item item item message body\n");
  EXPECT_EQ(walk_text(root, true), "message body\n");
}

TEST(ReaderWalks, PasswordFieldsAreNeverRead) {
  auto password = fake_node(AxRole::Password, "hunter2 secret", "hunter2 secret", "Password");
  password->selection = "hunter2";
  auto inside = fake_node(AxRole::Text, "inside");
  password->add(inside);
  auto root = fake_node(AxRole::Other);
  root->add(fake_node(AxRole::Text, "before")).add(password).add(fake_node(AxRole::Text, "after"));
  EXPECT_EQ(walk_text(root, false), "before after ");
  EXPECT_EQ(password->reads, 0);
  EXPECT_EQ(inside->visits, 0);
}

TEST(ReaderWalks, LengthLimitIsTestedBeforeEnteringANode) {
  auto root = fake_node(AxRole::Other);
  root->add(fake_node(AxRole::Document, std::string(39998, 'a')));  // 39,999 bytes with its "\n"
  root->add(fake_node(AxRole::Document, std::string(100000, 'b')));
  auto never = fake_node(AxRole::Document, "never");
  root->add(never);
  const std::string text = walk_text(root, false);
  EXPECT_EQ(text.size(), 39999u + 100001u);
  EXPECT_EQ(never->visits, 0);

  auto full = fake_node(AxRole::Other);
  full->add(fake_node(AxRole::Document, std::string(39999, 'a')));  // exactly 40,000 with "\n"
  auto after = fake_node(AxRole::Text, "after");
  full->add(after);
  EXPECT_EQ(walk_text(full, false).size(), 40000u);
  EXPECT_EQ(after->visits, 0);
}

TEST(ReaderWalks, NodeCountAndDepthBoundEveryWalk) {
  // 10,000 labels in one flat pane, and the same number spread over two levels.
  for (int fanout : {10000, 100}) {
    auto root = fake_node(AxRole::Other);
    std::vector<std::shared_ptr<FakeNode>> all;
    for (int i = 0; i < 10000 / fanout; ++i) {
      auto group = fanout == 10000 ? root : fake_node(AxRole::Other);
      if (group != root) root->add(group);
      for (int k = 0; k < fanout; ++k) {
        auto label = fake_node(AxRole::Text, "w");
        all.push_back(label);
        group->add(label);
      }
    }
    WalkContext walk{};
    const std::string text = walk_text(root, false, &walk);
    int visited = 0;
    for (auto& n : all) visited += n->visits;
    EXPECT_EQ(walk.counter, 5001) << fanout;
    EXPECT_LE(visited, 5001) << fanout;
    EXPECT_EQ(text.size(), static_cast<size_t>(visited) * 2) << fanout;

    ManualClock clock;
    WalkContext documents_walk{clock.fn(), clock.now};
    std::vector<std::unique_ptr<AxElement>> documents;
    FakeElement element(root);
    collect_documents(element, 0, documents_walk, documents);
    EXPECT_EQ(documents_walk.counter, 5001) << fanout;
  }

  // Labels sit one level below their pane, so the label of pane n is at level n + 1.
  const std::string text = walk_text(deep_chain(70), false);
  EXPECT_NE(text.find("L60 "), std::string::npos);
  EXPECT_EQ(text.find("L61 "), std::string::npos);
}

TEST(ReaderWalks, TimeBudgetCountsFromOneStart) {
  ManualClock clock;
  auto root = fake_node(AxRole::Other);
  root->add(fake_node(AxRole::Text, "first"));
  FakeElement element(root);

  struct Row {
    std::chrono::nanoseconds since_t0;
    std::string expected;
  };
  for (const Row& row : std::vector<Row>{{799'999'999ns, "first "}, {800ms, ""}, {-5s, "first "}}) {
    WalkContext walk{clock.fn(), clock.now - row.since_t0};
    std::string text;
    collect_text(element, 0, walk, text, false);
    EXPECT_EQ(text, row.expected) << row.since_t0.count();
    std::vector<std::unique_ptr<AxElement>> documents;
    WalkContext documents_walk{clock.fn(), clock.now - row.since_t0};
    collect_documents(element, 0, documents_walk, documents);
    EXPECT_EQ(documents_walk.counter, row.expected.empty() ? 0 : 2);
  }

  // A node that takes the whole budget to answer stops the walk after it.
  auto slow_root = fake_node(AxRole::Other);
  auto slow = fake_node(AxRole::Text, "slow");
  auto later = fake_node(AxRole::Text, "later");
  slow_root->add(slow).add(later);
  WalkContext walk{[&] {
                     if (slow->visits > 0) return clock.now + 900ms;
                     return clock.now;
                   },
                   clock.now};
  std::string text;
  FakeElement slow_element(slow_root);
  collect_text(slow_element, 0, walk, text, false);
  EXPECT_EQ(text, "slow ");
  EXPECT_EQ(later->visits, 0);
}

TEST(ReaderWalks, FailingCallsLeaveOutOnlyTheirPart) {
  auto no_children = fake_node(AxRole::Other);
  no_children->fail_first_child = true;
  no_children->add(fake_node(AxRole::Text, "lost"));
  auto breaks_siblings = fake_node(AxRole::Text, "kept");
  breaks_siblings->fail_next_sibling = true;
  auto pane = fake_node(AxRole::Other);
  pane->add(breaks_siblings).add(fake_node(AxRole::Text, "dropped"));
  auto unreadable = fake_node(AxRole::Other);
  unreadable->role = std::nullopt;
  unreadable->add(fake_node(AxRole::Text, "under unreadable"));
  auto root = fake_node(AxRole::Other);
  root->add(no_children).add(pane).add(unreadable).add(fake_node(AxRole::Text, "end"));
  EXPECT_EQ(walk_text(root, true), "kept under unreadable end ");
}

}  // namespace
}  // namespace brivel
