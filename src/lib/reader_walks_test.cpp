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
                                         {"\uFFFC \uFFFC", std::nullopt},
                                         {"\uFFFC x", "\uFFFC x"},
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

// A web engine's document as AT-SPI gives it: no text of its own, its text in headings, paragraphs
// and list items, links and bullets as embedded-object characters (U+FFFC) standing for children.
std::shared_ptr<FakeNode> web_document() {
  const std::string obj = "\uFFFC";
  auto document = fake_node(AxRole::Document, std::nullopt, std::nullopt, "Page title");
  auto paragraph = fake_node(AxRole::Text, std::nullopt, "Read the " + obj + " before " + obj + ".");
  paragraph->add(fake_node(AxRole::Other, std::nullopt, "budget", "budget"))
      .add(fake_node(AxRole::Other, std::nullopt, "the " + obj + " vote"));
  paragraph->children[1]->add(fake_node(AxRole::Other, std::nullopt, "final"));
  auto list = fake_node(AxRole::List);
  for (const char* item : {"first item", "second item"}) {
    auto entry = fake_node(AxRole::Other, std::nullopt, obj + item);
    entry->add(fake_node(AxRole::Text, std::nullopt, "\u2022 "));
    list->add(entry);
  }
  auto form = fake_node(AxRole::Other, std::nullopt, obj + obj);
  form->add(fake_node(AxRole::Password, "hunter2", "hunter2")).add(fake_node(AxRole::Edit, "typed value", "typed value"));
  auto section = fake_node(AxRole::Other);  // a container: its blocks are read in order
  section->add(fake_node(AxRole::Other, std::nullopt, " \n ")).add(fake_node(AxRole::Other, std::nullopt, "Loose text"));
  auto only_password = fake_node(AxRole::Other, std::nullopt, obj);
  only_password->add(fake_node(AxRole::Password, "hunter2", "hunter2"));
  document->add(fake_node(AxRole::Other, std::nullopt, "Heading", "Heading"))
      .add(paragraph)
      .add(list)
      .add(form)
      .add(only_password)
      .add(section);
  return document;
}

TEST(ReaderWalks, WebDocumentIsReadFromItsDescendants) {
  const std::string lines = "Heading\nRead the budget before the final vote.\n";
  const std::string items = "\u2022 first item\n\u2022 second item\n";
  const std::string rest = "typed value\nLoose text\n";
  EXPECT_EQ(walk_text(web_document(), false), lines + items + rest);
  // Found as a document of a window in mail mode, it is read with mail mode off; the window read
  // whole in mail mode leaves its list out.
  auto window = fake_node(AxRole::Other);
  window->add(fake_node(AxRole::Text, "Inbox")).add(web_document());
  EXPECT_EQ(walk_text(window, true), "Inbox " + lines + rest);

  // Chromium's shape: the document's and the list's text are embedded objects alone, text runs are
  // children of their own and the hypertext interface names the link behind the paragraph's object.
  const std::string obj = "\uFFFC";
  auto chromium = fake_node(AxRole::Document, std::nullopt, obj + obj + obj, "Page title");
  auto heading = fake_node(AxRole::Other, std::nullopt, "Heading");
  heading->add(fake_node(AxRole::Text, std::nullopt, "Heading"));
  auto link = fake_node(AxRole::Other, std::nullopt, "budget");
  auto runs = fake_node(AxRole::Text, std::nullopt, "Read the " + obj + " now.");
  runs->add(fake_node(AxRole::Text, std::nullopt, "Read the ")).add(link).add(fake_node(AxRole::Text, std::nullopt, " now."));
  runs->embedded = {link};
  auto bullets = fake_node(AxRole::List, std::nullopt, obj + obj);
  bullets->add(fake_node(AxRole::Other, std::nullopt, "\u2022 first")).add(fake_node(AxRole::Other, std::nullopt, "\u2022 second"));
  chromium->add(heading).add(runs).add(bullets);
  EXPECT_EQ(walk_text(chromium, false), "Heading\nRead the budget now.\n\u2022 first\n\u2022 second\n");

  // A document with text of its own is a leaf; its embedded objects are its children's text.
  auto own = fake_node(AxRole::Document, std::nullopt, "See \uFFFC now");
  own->add(fake_node(AxRole::Other, std::nullopt, "this"));
  EXPECT_EQ(walk_text(own, false), "See this now\n");
  // An element that gives no text and holds nothing (WebKitGTK's button around a field, its name made
  // from the field's value) is read by its name, in a line and as a block; not a field, whose name is
  // its label, nor one whose role is unknown, nor one with text or children of its own.
  auto named_leaf = [](std::optional<AxRole> role, std::optional<std::string> text, bool child) {
    auto leaf = fake_node(role.value_or(AxRole::Other), std::nullopt, text, "typed words");
    leaf->role = role;
    if (child) leaf->add(fake_node(AxRole::Other, std::nullopt, "inside"));
    return leaf;
  };
  struct Named {
    std::optional<AxRole> role;
    std::optional<std::string> text;
    bool child;
    std::string line;   // the line of a paragraph "Press " holding it
    std::string block;  // it alone, a block of a document
  };
  for (const Named& row : std::vector<Named>{
           {AxRole::Other, std::nullopt, false, "Press typed words\n", "typed words\n"},
           {AxRole::Other, "", false, "Press typed words\n", "typed words\n"},
           {AxRole::Other, " ", false, "Press \n", ""},
           {AxRole::Other, std::nullopt, true, "Press \n", "inside\n"},
           {AxRole::Edit, "", false, "Press \n", ""},
           {std::nullopt, std::nullopt, false, "Press \n", ""}}) {
    auto in_line = fake_node(AxRole::Document);
    auto paragraph = fake_node(AxRole::Text, std::nullopt, "Press \uFFFC");
    paragraph->add(named_leaf(row.role, row.text, row.child));
    in_line->add(paragraph);
    EXPECT_EQ(walk_text(in_line, false), row.line);
    auto as_block = fake_node(AxRole::Document);
    as_block->add(named_leaf(row.role, row.text, row.child));
    EXPECT_EQ(walk_text(as_block, false), row.block);
  }

  // A field the block's text does not mark (WebKitGTK: in a shadow root within a paragraph, or beside
  // the text of a role=textbox container) ends the block's line; a password field is not read.
  struct Unmarked {
    std::string text;
    std::vector<std::shared_ptr<FakeNode>> fields;
    std::string line;
  };
  for (const Unmarked& row : std::vector<Unmarked>{
           {"Before  after", {fake_node(AxRole::Edit, "typed words")}, "Before  after typed words\n"},
           // A contenteditable span, whose text its paragraph's shows.
           {"Before typed words after", {fake_node(AxRole::Edit, "typed words")}, "Before typed words after\n"},
           {"Note\n", {fake_node(AxRole::Edit, "one"), fake_node(AxRole::Edit, "two")}, "Note\none two\n"},
           {"See " + obj + " and", {fake_node(AxRole::Edit, "typed words")}, "See link and typed words\n"},
           {"Before ", {fake_node(AxRole::Password, "hunter2", "hunter2")}, "Before \n"}}) {
    auto document = fake_node(AxRole::Document);
    auto paragraph = fake_node(AxRole::Text, std::nullopt, row.text);
    paragraph->add(fake_node(AxRole::Other, std::nullopt, "link"));
    paragraph->unmarked = row.fields;
    document->add(paragraph);
    EXPECT_EQ(walk_text(document, false), row.line) << row.text;
    for (auto& field : row.fields) {
      if (field->role == AxRole::Password) {
        EXPECT_EQ(field->reads, 0);
      }
    }
  }

  // Nothing under it: its name, as before.
  auto empty = fake_node(AxRole::Document, std::nullopt, std::nullopt, "Only a title");
  empty->add(fake_node(AxRole::Other, std::nullopt, "  "));
  EXPECT_EQ(walk_text(empty, false), "Only a title\n");
}

TEST(ReaderWalks, WebDocumentStaysWithinTheWalkLimits) {
  // 10,000 paragraphs of 10 bytes with their line ends: the walk stops entering once it holds 40,000.
  auto big = fake_node(AxRole::Document);
  for (int i = 0; i < 10000; ++i) big->add(fake_node(AxRole::Text, std::nullopt, "paragraph"));
  WalkContext walk{};
  const std::string text = walk_text(big, false, &walk);
  EXPECT_EQ(text.size(), 40000u);
  EXPECT_EQ(walk.counter, 1 + 4000);

  // 10,000 short paragraphs: no more than 5,001 nodes.
  auto many = fake_node(AxRole::Document);
  for (int i = 0; i < 10000; ++i) many->add(fake_node(AxRole::Text, std::nullopt, "p"));
  EXPECT_EQ(walk_text(many, false, &walk).size(), 5000u * 2);
  EXPECT_EQ(walk.counter, 5001);

  // Paragraphs nested deeper than level 60 are not reached.
  auto deep = fake_node(AxRole::Document);
  auto at = deep;
  for (int level = 1; level <= 70; ++level) {
    at->add(fake_node(AxRole::Other, std::nullopt, "L" + std::to_string(level)));
    auto next = fake_node(AxRole::Other);
    at->add(next);
    at = next;
  }
  const std::string deep_text = walk_text(deep, false);
  EXPECT_NE(deep_text.find("L60\n"), std::string::npos);
  EXPECT_EQ(deep_text.find("L61\n"), std::string::npos);

  // Out of time after the first paragraph: nothing more is entered, not even an embedded child.
  ManualClock clock;
  auto slow = fake_node(AxRole::Document);
  auto first = fake_node(AxRole::Text, std::nullopt, "first \uFFFC");
  auto link = fake_node(AxRole::Other, std::nullopt, "link");
  first->add(link);
  auto second = fake_node(AxRole::Text, std::nullopt, "second");
  slow->add(first).add(second);
  WalkContext timed{[&] { return first->reads > 0 ? clock.now + 800ms : clock.now; }, clock.now};
  std::string out;
  FakeElement element(slow);
  collect_text(element, 0, timed, out, false);
  EXPECT_EQ(out, "first \n");
  EXPECT_EQ(link->visits + second->visits, 0);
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

std::string selection_of(const std::shared_ptr<FakeNode>& node) {
  ManualClock clock;
  WalkContext walk{clock.fn(), clock.now};
  std::string out;
  FakeElement element(node);
  read_selection(element, 0, walk, out);
  return out;
}

TEST(ReaderWalks, SelectionStandsInForItsEmbeddedObjects) {
  const std::string obj = "\uFFFC";
  auto paragraph = [&](const std::string& text, std::optional<std::string> selected = std::nullopt) {
    auto node = fake_node(AxRole::Text, std::nullopt, text);
    node->selection = selected.value_or("");
    return node;
  };
  struct Row {
    const char* name;
    std::shared_ptr<FakeNode> node;
    std::string expected;
  };
  // Chromium's document: paragraphs as embedded objects; the second is partly selected, the third whole.
  auto chromium = fake_node(AxRole::Document, std::nullopt, obj + obj + obj + obj);
  chromium->selection = obj + obj + " " + obj;
  chromium->selection_embedded = 1;
  chromium->add(paragraph("First one.")).add(paragraph("Second one, read in part.", "read in part."))
      .add(paragraph("Third one.")).add(fake_node(AxRole::Password, "hunter2", "hunter2"));
  // A paragraph whose range holds its second link and the text around it.
  auto links = paragraph("See " + obj + " and " + obj + " now.", "and " + obj + " no");
  links->selection_embedded = 1;
  links->add(fake_node(AxRole::Other, std::nullopt, "first")).add(fake_node(AxRole::Other, std::nullopt, "second"));
  // A list selected whole: its items have no text of their own but their children's.
  auto list = fake_node(AxRole::List, std::nullopt, obj);
  list->selection = obj;
  auto item = fake_node(AxRole::Other);
  item->add(fake_node(AxRole::Text, std::nullopt, "item one")).add(fake_node(AxRole::Text, std::nullopt, "item two"));
  list->add(item);
  auto password = fake_node(AxRole::Password, "hunter2", "hunter2");
  password->selection = "hunter2";
  auto no_interface = fake_node(AxRole::Text, std::nullopt, "text");
  for (const Row& row : std::vector<Row>{
           {"plain range", paragraph("a b c", "b c"), "b c"},
           {"document of paragraphs", chromium, "read in part.\nThird one.\n"},
           {"links inline", links, "and second no"},
           {"a container's blocks", list, "item one\nitem two\n"},
           {"nothing selected", paragraph("a b c"), ""},
           {"no text interface", no_interface, ""},
           {"password field", password, ""},
       }) {
    EXPECT_EQ(selection_of(row.node), row.expected) << row.name;
  }
  EXPECT_EQ(password->reads, 0);
}

// The selection found under `root`: by the search alone, or on the way of the text walk (and past
// its limits, by the search).
std::string search_of(const std::shared_ptr<FakeNode>& root, WalkContext* out_walk = nullptr, bool by_text_walk = false) {
  ManualClock clock;
  WalkContext walk{clock.fn(), clock.now};
  std::string selection;
  FakeElement element(root);
  if (by_text_walk) {
    WalkContext rest{clock.fn(), clock.now};
    walk.selection = &selection;
    walk.rest = &rest;
    std::string text;
    collect_text(element, 0, walk, text, false);
  } else {
    search_selection(element, 0, walk, selection);
  }
  if (out_walk) *out_walk = walk;
  return selection;
}

// A web document with `selected` (a paragraph's selection, or its whole text for Chromium's way of
// reporting it on the document) among other paragraphs.
TEST(ReaderWalks, SelectionSearchFindsTheSelectionWhereverItIs) {
  const std::string obj = "\uFFFC";
  struct Row {
    const char* name;
    std::shared_ptr<FakeNode> document;
    std::string selection;
  };
  auto paragraphs = [](std::shared_ptr<FakeNode> document, int selected, int count = 3) {
    for (int i = 0; i < count; ++i) {
      auto p = fake_node(AxRole::Text, std::nullopt, "Paragraph " + std::to_string(i) + ".");
      p->selection = i == selected ? "Paragraph " + std::to_string(i) + "." : "";
      auto run = fake_node(AxRole::Text, std::nullopt, *p->document_text);  // Chromium's text run
      run->selection = p->selection;
      p->add(run);
      document->add(p);
    }
    return document;
  };
  // WebKitGTK: the document has no text interface, the paragraph reports the selection.
  auto webkit = paragraphs(fake_node(AxRole::Document), 1);
  // Chromium: the document reports it as an embedded object, and so do the paragraph and its text run.
  auto chromium = paragraphs(fake_node(AxRole::Document, std::nullopt, obj + obj + obj), 1);
  chromium->selection = obj;
  chromium->selection_embedded = 1;
  // A text area inside a form, the text area's own selection.
  auto form_page = paragraphs(fake_node(AxRole::Document), -1);
  auto form = fake_node(AxRole::Other, std::nullopt, obj);
  auto area = fake_node(AxRole::Edit, std::nullopt, "typed into the area");
  area->selection = "into the";
  form->add(area);
  form_page->add(form);
  // Two paragraphs selected: one line each.
  auto two = paragraphs(fake_node(AxRole::Document), 0);
  two->children[2]->selection = "Paragraph";
  // A password field's selection stays out.
  auto secret = paragraphs(fake_node(AxRole::Document), -1);
  auto password = fake_node(AxRole::Password, "hunter2", "hunter2");
  password->selection = "hunter2";
  secret->add(password);
  // Far down a long page, where the text walk's limits never reach.
  auto long_page = paragraphs(fake_node(AxRole::Document), 2990, 3000);
  // A list whose items hold a link each: each item is asked.
  auto list_page = fake_node(AxRole::Document);
  auto list = fake_node(AxRole::List);
  for (int i = 0; i < 2; ++i) {
    auto item = fake_node(AxRole::Other, std::nullopt, "Item " + obj);
    item->selection = i == 1 ? "Item " : "";
    item->add(fake_node(AxRole::Other, std::nullopt, "link"));
    list->add(item);
  }
  list_page->add(list);
  // A frame's document keeps its own selection: the frame element reports none.
  auto frame_page = paragraphs(fake_node(AxRole::Document), -1);
  auto frame = fake_node(AxRole::Other, std::nullopt, obj);
  frame->selection = "";
  frame->add(paragraphs(fake_node(AxRole::Document), 2));
  frame_page->add(frame);
  for (const Row& row : std::vector<Row>{{"WebKitGTK", webkit, "Paragraph 1.\n"},
                                         {"Chromium", chromium, "Paragraph 1.\n"},
                                         {"text area", form_page, "into the\n"},
                                         {"two paragraphs", two, "Paragraph 0.\nParagraph\n"},
                                         {"password field", secret, ""},
                                         {"paragraph 2,990 of 3,000", long_page, "Paragraph 2990.\n"},
                                         {"list of links", list_page, "Item \n"},
                                         {"frame", frame_page, "Paragraph 2.\n"}}) {
    for (const bool by_text_walk : {false, true})
      EXPECT_EQ(search_of(row.document, nullptr, by_text_walk), row.selection) << row.name << by_text_walk;
  }
  EXPECT_EQ(password->reads, 0);
}

// An element that holds a field is never asked for its selection (the field's engine may die of the
// question): the field is asked itself, and only elements with no field under them are asked.
TEST(ReaderWalks, SelectionSearchNeverAsksAnElementThatHoldsAField) {
  const std::string obj = "\uFFFC";
  auto selected_field = [] {
    auto field = fake_node(AxRole::Edit, "alpha bravo charlie", "alpha bravo charlie");
    field->selection = "alpha bravo charlie";
    return field;
  };
  // <form><input></form>, <p>Search: <input> go</p>, <form><div><input></div></form>, a field of
  // unknown role, a password field in a form.
  auto form = fake_node(AxRole::Other, std::nullopt, obj);
  form->selection = "\u2620";
  form->add(selected_field());
  auto paragraph = fake_node(AxRole::Text, std::nullopt, "Search: " + obj + " go");
  paragraph->selection = "\u2620";
  paragraph->add(selected_field());
  auto outer = fake_node(AxRole::Other, std::nullopt, obj);
  outer->selection = "\u2620";
  auto inner = fake_node(AxRole::Other, std::nullopt, obj);
  inner->selection = "\u2620";
  inner->add(selected_field());
  outer->add(inner);
  auto unknown_holder = fake_node(AxRole::Text, std::nullopt, "x " + obj);
  unknown_holder->selection = "\u2620";
  auto unknown = fake_node(AxRole::Other, std::nullopt, "hidden");
  unknown->role = std::nullopt;
  unknown_holder->add(unknown);
  auto login = fake_node(AxRole::Other, std::nullopt, obj + obj);
  login->selection = "\u2620";
  auto password = fake_node(AxRole::Password, "hunter2", "hunter2");
  password->selection = "hunter2";
  login->add(fake_node(AxRole::Edit, "someone", "someone")).add(password);
  login->children[0]->selection = "";
  // <p>Before <span>#shadow: <input></span> after</p> in WebKitGTK: the field is a child the
  // paragraph's text does not mark.
  auto unmarked = fake_node(AxRole::Text, std::nullopt, "Before  after");
  unmarked->selection = "\u2620";
  unmarked->add(selected_field());
  unmarked->unmarked = {unmarked->children[0]};
  // <p>Before <span contenteditable>...</span> after</p>: the paragraph's text shows the span's.
  auto span = fake_node(AxRole::Text, std::nullopt, "Before alpha bravo charlie after");
  span->selection = "\u2620";
  span->add(selected_field());
  span->unmarked = {span->children[0]};
  struct Row {
    const char* name;
    std::shared_ptr<FakeNode> holder;
    std::string selection;
  };
  for (const Row& row : std::vector<Row>{{"form", form, "alpha bravo charlie\n"},
                                         {"paragraph", paragraph, "alpha bravo charlie\n"},
                                         {"field two levels down", outer, "alpha bravo charlie\n"},
                                         {"element of unknown role", unknown_holder, ""},
                                         {"field the text leaves unmarked", unmarked, "alpha bravo charlie\n"},
                                         {"field whose text the text shows", span, "alpha bravo charlie\n"},
                                         {"login form", login, ""}}) {
    for (const bool by_text_walk : {false, true}) {
      auto document = fake_node(AxRole::Document);
      document->selection = "\u2620";
      document->add(fake_node(AxRole::Text, std::nullopt, "Before.")).add(row.holder);
      document->children[0]->selection = "";
      EXPECT_EQ(search_of(document, nullptr, by_text_walk), row.selection) << row.name << by_text_walk;
      EXPECT_EQ(row.holder->selection_asks, 0) << row.name << by_text_walk;
      EXPECT_EQ(document->selection_asks, 0) << row.name << by_text_walk;
    }
  }
  EXPECT_EQ(inner->selection_asks, 0);
  EXPECT_EQ(password->reads, 0);
}

TEST(ReaderWalks, SelectionSearchStaysWithinItsOwnLimits) {
  // Its node limit is its own, far above the text walk's; beyond it nothing is asked.
  auto page = fake_node(AxRole::Document);
  for (int i = 0; i < kSelectionSearchMaxNodes + 10; ++i) {
    page->add(fake_node(AxRole::Text, std::nullopt, "paragraph"));
    page->children.back()->selection = "";
  }
  page->children[kSelectionSearchMaxNodes - 100]->selection = "last asked";
  page->children[kSelectionSearchMaxNodes + 5]->selection = "never asked";
  WalkContext walk;
  EXPECT_EQ(search_of(page, &walk), "last asked\n");
  EXPECT_EQ(walk.counter, kSelectionSearchMaxNodes + 1);
  EXPECT_EQ(page->children[kSelectionSearchMaxNodes + 5]->selection_asks, 0);

  // Its 800 ms count from its own start.
  ManualClock clock;
  WalkContext timed{clock.fn(), clock.now};
  auto slow = fake_node(AxRole::Document);
  for (int i = 0; i < 3; ++i) {
    slow->add(fake_node(AxRole::Text, std::nullopt, "p"));
    slow->children.back()->selection = i == 2 ? "late" : "";
  }
  clock.now += 799ms;
  std::string found;
  FakeElement element(slow);
  search_selection(element, 0, timed, found);
  EXPECT_EQ(found, "late\n");
  clock.now += 1ms;
  found.clear();
  search_selection(element, 0, timed, found);
  EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace brivel
