#include "lib/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "ext/ext_slot.h"
#include "lib/reader_fake.h"
#include "lib/text_utf8.h"
#include "platform/fake_shell.h"

namespace brivel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string words(size_t count, std::string_view word = "word") {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += word;
  }
  return text;
}

struct Harness {
  FakeShell shell;
  Live live{true};
  ExtSlot slot;
  FakeAccessibility desktop;
  Clock::time_point now = Clock::time_point{} + 1h;
  std::vector<std::chrono::nanoseconds> sleeps;
  ReaderState state;
  SteadyClock clock = [this] { return now; };
  ReaderDeps deps{shell, live, slot, [this] { return read_window(desktop, clock, 4242); }, clock,
                  [this](std::chrono::nanoseconds pause) { sleeps.push_back(pause); }};

  Harness() {
    desktop.window = ForegroundWindow{1234, "gedit", "notes.txt - Editor"};
    desktop.root = fake_node(AxRole::Other);
  }

  // Shows `text` as the window's only label.
  void show(const std::string& text) { desktop.root->children = {fake_node(AxRole::Text, text)}; }

  // Gives the window a field of its own holding `value`, nothing selected, with the focus.
  void focus_own_field(const std::string& value) {
    auto edit = fake_node(AxRole::Edit, value);
    edit->selection = "";
    desktop.root->add(edit);
    desktop.focused = edit;
  }

  void cycle() { run_reader_cycle(state, deps); }

  std::vector<Json> sent(std::string_view event = "front-text") {
    std::vector<Json> payloads;
    for (auto& e : shell.emitted())
      if (e.event == event) payloads.push_back(e.payload);
    return payloads;
  }
  Json last() {
    auto all = sent();
    return all.empty() ? Json() : all.back();
  }
};

TEST(Reader, PayloadKeepsItsKeyOrder) {
  FrontText front{-5, "b\u00e9", "window", "A", "T \"q\"", "x\ny"};
  EXPECT_EQ(front_text_json(front).dump(),
            R"({"pid":-5,"bundle":"bé","kind":"window","app":"A","window":"T \"q\"","text":"x\ny"})");
}

TEST(Reader, HashIsSipHash13WithZeroKeysOverTextAndFF) {
  // Reference values from another SipHash-1-3 implementation with zero keys.
  struct Row {
    std::string text;
    uint64_t hash;
  };
  for (const Row& row : std::vector<Row>{{"", 0x30406ea523c53defULL},
                                         {"a", 0x719b50b9a4f0e9f3ULL},
                                         {"1234567", 0xb9a4f30e757fe044ULL},
                                         {"hello world", 0x7161eb5598bec7cfULL},
                                         {"the quick brown fox jumps over the lazy dog", 0xf245ae83c20abea9ULL},
                                         {"\u00e9\u65e5", 0x595e78ebb144405eULL}}) {
    EXPECT_EQ(front_text_hash(row.text), row.hash) << row.text;
  }
}

TEST(Reader, IdentityFromImageName) {
  struct Row {
    std::optional<std::string> image;
    std::string bundle;
    std::string app;
  };
  for (const Row& row : std::vector<Row>{{"OUTLOOK.EXE", "outlook.exe", "OUTLOOK"},
                                         {"thunderbird", "thunderbird", "thunderbird"},
                                         {"archive.tar.gz", "archive.tar.gz", "archive.tar"},
                                         {".hidden", ".hidden", ".hidden"},
                                         {"\xC3\x89T\xE9.bin", "\xC3\x89t\xEF\xBF\xBD.bin", "\xC3\x89T\xEF\xBF\xBD"},
                                         {"", "", ""},
                                         {std::nullopt, "", ""}}) {
    ProcessIdentity identity = identity_from_image_name(row.image);
    EXPECT_EQ(identity.bundle, row.bundle);
    EXPECT_EQ(identity.app, row.app);
  }
}

TEST(Reader, AppLists) {
  for (std::string_view mail : {"olk.exe", "outlook.exe", "hxoutlook.exe", "msoutlook.exe", "thunderbird.exe", "thunderbird"})
    EXPECT_TRUE(is_mail_app(mail)) << mail;
  EXPECT_FALSE(is_mail_app("Thunderbird"));  // the bundle is already lower-cased; exact match
  for (std::string_view browser : {"com.google.Chrome", "org.chromium.chromium", "CHROME.EXE", "arc.exe", "chrome",
                                   "chromium", "msedge", "brave", "vivaldi-bin", "opera"})
    EXPECT_TRUE(is_browser_app(browser)) << browser;
  for (std::string_view other : {"firefox", "chrome-sandbox", "", "vivaldi"}) EXPECT_FALSE(is_browser_app(other)) << other;
}

TEST(Reader, AxStatusOnceAtTheFirstCycleWhateverLive) {
  Harness h;
  h.live = false;
  h.show(words(20));
  h.cycle();
  h.cycle();
  h.live = true;
  h.cycle();
  EXPECT_EQ(h.sleeps, std::vector<std::chrono::nanoseconds>(3, 1500ms));
  ASSERT_EQ(h.sent("ax-status").size(), 1u);
  EXPECT_EQ(h.sent("ax-status")[0], Json(true));
  EXPECT_EQ(h.shell.emitted()[0].event, "ax-status");
  EXPECT_EQ(h.shell.emitted()[0].label, "");  // every page
  EXPECT_EQ(h.desktop.foreground_calls, 1);  // only the cycle with Live on read anything
  EXPECT_EQ(h.sent().size(), 1u);
}

TEST(Reader, LivePausesWithoutForgettingTheLastText) {
  Harness h;
  h.show(words(20, "alpha"));
  h.cycle();
  h.live = false;
  h.cycle();
  h.live = true;
  h.cycle();  // same text as before the pause: not sent again
  h.show(words(20, "beta"));
  h.cycle();
  ASSERT_EQ(h.sent().size(), 2u);
  EXPECT_EQ(h.sent()[1]["text"], words(20, "beta") + " ");
}

TEST(Reader, SendTestCountsWordsAndComparesTheTrimmedText) {
  struct Step {
    std::string text;
    bool sent;
  };
  Harness h;
  for (const Step& step : std::vector<Step>{{words(11), false},
                                            {words(12, "a"), true},
                                            {words(12, "a"), false},
                                            {"  \n" + words(12, "a") + "\u3000 ", false},
                                            {words(12, "b"), true},
                                            {words(12, "a"), true},
                                            {words(12, "b") + "\u00a0\u00a0", true}}) {
    const size_t before = h.sent().size();
    h.show(step.text);
    h.cycle();
    EXPECT_EQ(h.sent().size(), before + (step.sent ? 1 : 0)) << step.text;
  }
  // The text sent is the untrimmed reading (a label adds one space).
  EXPECT_EQ(h.last()["text"], words(12, "b") + "\u00a0\u00a0 ");
}

TEST(Reader, AttemptsInOrder) {
  struct Row {
    const char* name;
    std::optional<std::string> selection;
    std::optional<std::string> value;
    std::optional<std::string> document_text;
    std::string kind;  // empty: nothing sent
    std::string text;
  };
  const std::string window_text = words(30, "window") + " ";
  const std::string field_200 = words(40, "abcd");  // 40 * 5 - 1 = 199 bytes
  for (const Row& row : std::vector<Row>{
           {"12-word selection", words(12, "sel"), field_200 + "!", std::nullopt, "selection", words(12, "sel")},
           {"8-word selection keeps the rest out", words(8, "sel"), field_200 + "!", std::nullopt, "", ""},
           {"7-word selection falls to the field", words(7, "sel"), field_200 + "!", std::nullopt, "focused", field_200 + "!"},
           {"199-byte value falls to the window", std::nullopt, field_200, std::nullopt, "window", window_text},
           {"200-byte value", std::nullopt, field_200 + "!", std::nullopt, "focused", field_200 + "!"},
           {"blank value, long document text", std::nullopt, " \n ", field_200 + "?", "focused", field_200 + "?"},
           {"no selection interface, nothing to read", std::nullopt, std::nullopt, std::nullopt, "window", window_text},
       }) {
    Harness h;
    h.show(window_text.substr(0, window_text.size() - 1));
    auto focused = fake_node(AxRole::Edit, row.value, row.document_text);
    focused->selection = row.selection;
    h.desktop.focused = focused;
    h.cycle();
    if (row.kind.empty()) {
      EXPECT_TRUE(h.sent().empty()) << row.name;
      EXPECT_EQ(h.desktop.root->children[0]->visits, 0) << row.name;
      continue;
    }
    ASSERT_EQ(h.sent().size(), 1u) << row.name;
    EXPECT_EQ(h.last()["kind"], row.kind) << row.name;
    EXPECT_EQ(h.last()["text"], row.text) << row.name;
  }
}

TEST(Reader, SelectionIsFoundWhereTheUserMadeIt) {
  struct Row {
    const char* name;
    size_t selected_words;  // 0: nothing selected
    bool chromium;          // reported on the focused document as an embedded object
    bool field_focused;     // a focused field of 200 bytes elsewhere in the window
    std::string kind;
  };
  const std::string field = words(40, "field");
  for (const Row& row : std::vector<Row>{
           {"in a paragraph, nothing focused", 12, false, false, "selection"},
           {"in a paragraph, a field focused", 12, false, true, "selection"},
           {"on the focused document", 12, true, false, "selection"},
           {"7 words, a field focused", 7, false, true, "focused"},
           {"7 words, nothing focused", 7, false, false, "window"},
           {"nothing selected", 0, true, false, "window"},
       }) {
    Harness h;
    auto document = fake_node(AxRole::Document, std::nullopt, row.chromium ? "\uFFFC\uFFFC\uFFFC" : std::optional<std::string>());
    std::vector<std::string> texts = {words(20, "before"), words(row.selected_words, "chosen"), words(20, "after")};
    if (!row.selected_words) texts[1] = words(5, "middle");
    for (size_t i = 0; i < texts.size(); ++i) {
      auto paragraph = fake_node(AxRole::Text, std::nullopt, texts[i]);
      paragraph->selection = i == 1 && row.selected_words ? texts[i] : "";
      document->add(paragraph);
    }
    h.desktop.root->children = {fake_node(AxRole::Text, words(3, "title")), document};
    if (row.chromium) {
      document->selection = row.selected_words ? "\uFFFC" : "";
      document->selection_embedded = 1;
      h.desktop.focused = document;
    }
    if (row.field_focused) h.focus_own_field(field);
    h.cycle();
    ASSERT_EQ(h.sent().size(), 1u) << row.name;
    EXPECT_EQ(h.last()["kind"], row.kind) << row.name;
    const std::string page = texts[0] + "\n" + texts[1] + "\n" + texts[2] + "\n";
    const std::string text = row.kind == "selection" ? texts[1] + "\n" : row.kind == "focused" ? field : page;
    EXPECT_EQ(h.last()["text"], text) << row.name;
  }
}

TEST(Reader, FieldFocusedInsideAFocusedDocumentIsTheFocusedElement) {
  // WebKitGTK marks the document and the text area inside it focused; only the document is given.
  struct Row {
    const char* name;
    bool area_focused;
    std::string area;
    std::string kind;
  };
  const std::string area = words(40, "typed");  // 239 bytes
  for (const Row& row : std::vector<Row>{{"focused area", true, area, "focused"},
                                         {"area without the focus", false, area, "window"},
                                         {"199 bytes", true, area.substr(0, 199), "window"}}) {
    Harness h;
    auto document = fake_node(AxRole::Document);
    document->add(fake_node(AxRole::Text, std::nullopt, words(20, "paragraph")));
    auto form = fake_node(AxRole::Other, std::nullopt, "\uFFFC");
    auto field = fake_node(AxRole::Edit, std::nullopt, row.area);
    field->focused = row.area_focused;
    field->selection = "";
    form->add(field);
    document->add(form);
    h.desktop.root->children = {document};
    h.desktop.focused = document;
    h.cycle();
    ASSERT_EQ(h.sent().size(), 1u) << row.name;
    EXPECT_EQ(h.last()["kind"], row.kind) << row.name;
    EXPECT_EQ(h.last()["text"], row.kind == "focused" ? row.area : words(20, "paragraph") + "\n" + row.area + "\n")
        << row.name;
  }
}

TEST(Reader, FieldFocusedInAPageTheWindowsOwnSearchMissesIsAskedOfThePage) {
  // A browser whose page another process draws deep in its window (Epiphany): the window's own
  // search finds no focus, the page on screen does.
  struct Row {
    const char* name;
    bool page_on_screen;      // the document holding the focused field says it is showing
    bool window_focus;        // the window's own search finds a focused field of its own
    size_t selected_words;    // selected in the page's focused field
    std::string kind;
    std::string text;
  };
  const std::string value = words(40, "typed");
  const std::string own = words(40, "toolbar");
  for (const Row& row : std::vector<Row>{
           {"caret in the page's field", true, false, 0, "focused", value},
           {"12 words selected in it", true, false, 12, "selection", words(12, "typed")},
           {"the page's tab is not on screen", false, false, 0, "window", words(15, "shown") + "\n"},
           {"the window's own focus comes first", true, true, 0, "focused", own},
       }) {
    Harness h;
    h.desktop.window = ForegroundWindow{77, "epiphany", "Page - Web"};
    auto document = fake_node(AxRole::Document);
    document->add(fake_node(AxRole::Text, std::nullopt, words(20, "paragraph")));
    auto field = fake_node(AxRole::Edit, value);
    field->focused = true;
    field->selection = row.selected_words ? words(row.selected_words, "typed") : "";
    document->add(field);
    document->showing = row.page_on_screen;
    auto shown = fake_node(AxRole::Document);
    shown->add(fake_node(AxRole::Text, std::nullopt, words(15, "shown")));
    shown->showing = !row.page_on_screen;
    h.desktop.root->children = {document, shown};
    h.desktop.page_focused = field;
    if (row.window_focus) h.focus_own_field(own);
    h.cycle();
    ASSERT_EQ(h.sent().size(), 1u) << row.name;
    EXPECT_EQ(h.last()["kind"], row.kind) << row.name;
    EXPECT_EQ(h.last()["text"], row.text) << row.name;
    EXPECT_EQ(h.desktop.page_focus_asks, row.window_focus ? 0 : 1) << row.name;
  }
}

TEST(Reader, FocusedPasswordFieldIsNeverRead) {
  Harness h;
  h.show(words(15, "visible"));
  auto password = fake_node(AxRole::Password, words(40, "secret"), words(40, "secret"));
  password->selection = words(20, "secret");
  h.desktop.focused = password;
  h.cycle();
  EXPECT_EQ(password->reads, 0);
  ASSERT_EQ(h.sent().size(), 1u);
  EXPECT_EQ(h.last()["kind"], "window");
  EXPECT_EQ(h.last()["text"].get<std::string>().find("secret"), std::string::npos);
}

TEST(Reader, WindowWalksPreferTheLongestDocument) {
  Harness h;
  auto pane = fake_node(AxRole::Other);
  pane->add(fake_node(AxRole::Document, words(14, "first")));
  pane->add(fake_node(AxRole::Document, words(14, "other")));  // same length: the first wins
  pane->add(fake_node(AxRole::Document, words(13, "short")));
  h.desktop.root->children = {fake_node(AxRole::Text, words(50, "label")), pane};
  h.cycle();
  EXPECT_EQ(h.last()["kind"], "window");
  EXPECT_EQ(h.last()["text"], words(14, "first") + "\n");
}

TEST(Reader, OnlyTheDocumentsOnScreenAreRead) {
  // A browser's tabs: every tab's page is in the tree, only the selected one's is showing.
  struct Case {
    std::string name;
    std::vector<bool> showing;  // of three documents, longest first
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the selected tab after the longer first one", {false, true, false}, words(14, "other")},
      {"the selected tab among several on screen", {false, true, true}, words(14, "other")},
      {"no document says it is showing: all are read", {false, false, false}, words(16, "first")},
  };
  for (const Case& c : cases) {
    Harness h;
    auto pane = fake_node(AxRole::Other);
    pane->add(fake_node(AxRole::Document, words(16, "first")));
    pane->add(fake_node(AxRole::Document, words(14, "other")));
    pane->add(fake_node(AxRole::Document, words(13, "third")));
    for (size_t i = 0; i < c.showing.size(); ++i) pane->children[i]->showing = c.showing[i];
    h.desktop.root->children = {pane};
    h.cycle();
    EXPECT_EQ(h.last()["kind"], "window") << c.name;
    EXPECT_EQ(h.last()["text"], c.expected + "\n") << c.name;
  }
}

// Two readings in a row, with the memory readings keep, each of the window with `text`.
void expect_window_read_twice(FakeAccessibility& desktop, const std::string& text, const std::string& name) {
  const SteadyClock clock = [] { return Clock::time_point{} + 1h; };
  ReaderMemory memory;
  for (int reading = 0; reading < 2; ++reading) {
    const std::optional<FrontText> front = read_window(desktop, clock, 1, &memory);
    ASSERT_TRUE(front) << name;
    EXPECT_EQ(front->kind, "window") << name << ", reading " << reading;
    EXPECT_EQ(front->text, text) << name << ", reading " << reading;
  }
}

TEST(Reader, APageThatLeftTheWindowIsNeverRead) {
  // What an earlier reading learned of Chromium's tree still leads to the page of the tab the user
  // left, which holds a selection in its frame: Chromium takes that page out of the window, yet it
  // still says it is shown. The window is read as it is now, and what was learned is given up.
  const std::string selected = words(14, "selected");
  auto paragraph = fake_node(AxRole::Text, selected);
  paragraph->selection = selected;
  auto frame_document = fake_node(AxRole::Document);
  frame_document->add(paragraph);
  frame_document->selection = selected;
  auto left = fake_node(AxRole::Document);
  left->add(fake_node(AxRole::Text, words(13, "top"))).add(frame_document);
  auto pane_of = [](std::shared_ptr<FakeNode> page) {
    auto pane = fake_node(AxRole::Other);
    pane->add(std::move(page));
    return pane;
  };
  const auto shown = fake_node(AxRole::Document, words(15, "shown"));
  struct Case {
    std::string name;
    std::shared_ptr<FakeNode> learned_pane;  // nullptr: nothing learned
    std::shared_ptr<FakeNode> focused;
    bool learned_given_up;
  };
  const std::vector<Case> cases = {
      {"another tab, the focus left in the page around the frame", pane_of(left), nullptr, true},
      {"another tab, its page focused", pane_of(left), shown, true},
      {"nothing changed: what was learned stands", pane_of(shown), nullptr, false},
  };
  for (const Case& c : cases) {
    FakeAccessibility desktop;
    desktop.window = ForegroundWindow{77, "chromium", "TabB - Chromium"};
    desktop.root = fake_node(AxRole::Other);
    desktop.root->children = {fake_node(AxRole::Text, words(12, "tab")), pane_of(shown)};
    desktop.learned = fake_node(AxRole::Other);
    desktop.learned->children = {desktop.root->children[0], c.learned_pane};
    desktop.focused = c.focused;
    expect_window_read_twice(desktop, words(15, "shown") + "\n", c.name);
    EXPECT_EQ(desktop.tree_changes > 0, c.learned_given_up) << c.name;
  }
}

TEST(Reader, APageOfATabOutOfViewIsNeverRead) {
  // Firefox after Ctrl+T to a blank tab: the page of the tab left, with a selection in its frame, stays
  // in the tree under a frame and a scroll pane that say they are out of view (the pane first), the
  // page itself still saying it is shown; the new tab's page comes a moment later, maybe not yet saying
  // it is shown.
  const std::string selected = words(14, "selected");
  const std::string chrome = "TabA New Tab";
  const std::string fresh = words(13, "new");
  struct Row {
    std::string name;
    bool pane_only;           // only the scroll pane says it is out of view yet, not the frame around it
    bool new_page;            // the new tab's page is in the tree
    bool new_page_shown;      // and says it is shown
    bool learned_without_it;  // an earlier reading learned the tree without it
    bool focus_in_frame;      // the left page's frame still has the focus
    std::string text;
  };
  for (const Row& row : std::vector<Row>{
           {"no page yet, the selection named in the left page's frame", false, false, false, false, false, chrome + " "},
           {"no page yet, only the left page's pane out of view", true, false, false, false, false, chrome + " "},
           {"no page yet, the focus still in the left page's frame", false, false, false, false, true, chrome + " "},
           {"the new page there", false, true, true, false, true, fresh + "\n"},
           {"the new page there, not yet saying it is shown", false, true, false, false, true, fresh + "\n"},
           {"the new page not among what was learned", false, true, true, true, false, fresh + "\n"},
       }) {
    FakeAccessibility desktop;
    desktop.window = ForegroundWindow{77, "firefox-esr", "Mozilla Firefox"};
    auto paragraph = fake_node(AxRole::Text, selected);
    paragraph->selection = selected;
    auto frame_document = fake_node(AxRole::Document);
    frame_document->add(paragraph);
    frame_document->selection = selected;
    frame_document->focused = true;
    auto left = fake_node(AxRole::Document);
    left->add(fake_node(AxRole::Text, words(13, "top"))).add(frame_document);
    left->children[0]->selection = "";
    auto left_pane = fake_node(AxRole::Other);
    left_pane->out_of_view = true;
    left_pane->add(left);
    auto left_frame = fake_node(AxRole::Other);
    left_frame->out_of_view = !row.pane_only;
    left_frame->add(left_pane);
    desktop.root = fake_node(AxRole::Other);
    desktop.root->children = {fake_node(AxRole::Text, chrome), left_frame};
    if (row.new_page) {
      auto page = fake_node(AxRole::Document, fresh);
      page->selection = "";
      page->showing = row.new_page_shown;
      auto frame = fake_node(AxRole::Other);
      frame->add(page);
      desktop.root->add(frame);
    }
    if (row.learned_without_it) {
      desktop.learned = fake_node(AxRole::Other);
      desktop.learned->children = {desktop.root->children[0], left_frame};
    }
    if (row.focus_in_frame) desktop.focused = frame_document;
    desktop.hint = paragraph;
    desktop.hint_parent = frame_document;
    expect_window_read_twice(desktop, row.text, row.name);
  }

  // A selection read while its page was on screen is kept for the window, and the title stays a moment
  // after the key: it is not read once the page's tab is out of view.
  FakeAccessibility desktop;
  desktop.window = ForegroundWindow{77, "firefox-esr", "TabA - Mozilla Firefox"};
  auto page = fake_node(AxRole::Document);
  for (int i = 0; i < 3; ++i) page->add(fake_node(AxRole::Text, words(5, "line" + std::to_string(i))));
  for (auto& line : page->children) line->selection = *line->value;
  auto frame = fake_node(AxRole::Other);
  frame->add(page);
  desktop.root = fake_node(AxRole::Other);
  desktop.root->children = {fake_node(AxRole::Text, chrome), frame};
  desktop.hint = page->children[1];
  desktop.hint_parent = page;
  const SteadyClock clock = [] { return Clock::time_point{} + 1h; };
  ReaderMemory memory;
  const std::optional<FrontText> on_screen = read_window(desktop, clock, 1, &memory);
  ASSERT_TRUE(on_screen && memory.selection);
  EXPECT_EQ(on_screen->kind, "selection");
  frame->out_of_view = true;
  desktop.hint = nullptr;
  const std::optional<FrontText> left = read_window(desktop, clock, 1, &memory);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->kind, "window");
  EXPECT_EQ(left->text, chrome + " ");
  EXPECT_FALSE(memory.selection);
}

TEST(Reader, MailClientsReadInMailMode) {
  for (bool with_document : {true, false}) {
    Harness h;
    h.desktop.window = ForegroundWindow{77, "OUTLOOK.EXE", "Inbox"};
    auto list = fake_node(AxRole::List);
    list->add(fake_node(AxRole::Text, words(30, "subject")));
    h.desktop.root->children = {list, fake_node(with_document ? AxRole::Document : AxRole::Edit, words(12, "body"))};
    h.cycle();
    ASSERT_EQ(h.sent().size(), 1u) << with_document;
    EXPECT_EQ(h.last(), Json::parse(R"({"pid":77,"bundle":"outlook.exe","kind":"mail","app":"OUTLOOK","window":"Inbox",)"
                                    R"("text":")" + words(12, "body") + R"(\n"})"));
  }
}

TEST(Reader, TextIsCutAtACharacterBoundary) {
  Harness h;
  // "€" takes bytes 39,998..40,000 of 40,001; the walk adds "\n" after it.
  std::string text = words(12) + std::string(39998 - 59, 'x') + "\u20ac";
  ASSERT_EQ(text.size(), 40001u);
  h.desktop.root->children = {fake_node(AxRole::Document, text)};
  h.cycle();
  ASSERT_EQ(h.sent().size(), 1u);
  EXPECT_EQ(h.last()["text"].get<std::string>().size(), 39998u);
}

TEST(Reader, CyclesThatEndWithoutReading) {
  struct Row {
    const char* name;
    std::optional<ForegroundWindow> window;
    bool has_element;
  };
  for (const Row& row : std::vector<Row>{{"no foreground window", std::nullopt, true},
                                         {"owner unknown", ForegroundWindow{0, "gedit", "t"}, true},
                                         {"our own window", ForegroundWindow{4242, "brivel", "Brivel"}, true},
                                         {"no accessible element", ForegroundWindow{9, "gedit", "t"}, false}}) {
    Harness h;
    h.desktop.window = row.window;
    h.show(words(20));
    if (!row.has_element) h.desktop.root = nullptr;
    h.cycle();
    EXPECT_TRUE(h.sent().empty()) << row.name;
  }
}

TEST(Reader, UnknownImageAndOddTitles) {
  Harness h;
  std::string long_title;
  for (int i = 0; i < 300; ++i) long_title += "\xF0\x9F\x98\x80";  // two UTF-16 units each
  h.desktop.window = ForegroundWindow{55, std::nullopt, long_title};
  h.show(words(12));
  h.cycle();
  ASSERT_EQ(h.sent().size(), 1u);
  EXPECT_EQ(h.last()["bundle"], "");
  EXPECT_EQ(h.last()["app"], "");
  EXPECT_EQ(h.last()["window"].get<std::string>().size(), 255u * 4);

  h.desktop.window = ForegroundWindow{55, "x", "bad \xFF title"};
  h.show(words(13));
  h.cycle();
  EXPECT_EQ(h.last()["window"], "bad \uFFFD title");
}

TEST(Reader, BrowserGetsAFreshCompanionRecord) {
  struct Row {
    const char* name;
    std::string image;
    std::chrono::nanoseconds age;
    std::optional<std::string> selection;
    std::string kind;  // empty: nothing sent
  };
  const std::string record_text(100000, 'r');
  for (const Row& row : std::vector<Row>{
           {"fresh record", "chrome.exe", 5900ms, std::nullopt, "article"},
           {"Linux browser", "chromium", 0ms, std::nullopt, "article"},
           {"refreshed in the future", "brave", -3s, std::nullopt, "article"},
           {"stale record", "chrome.exe", 6s, std::nullopt, "window"},
           {"not a browser", "firefox", 1s, std::nullopt, "window"},
           {"selection wins", "chrome", 1s, words(12, "sel"), "selection"},
           {"short selection keeps the record out", "chrome", 1s, words(9, "sel"), ""},
       }) {
    Harness h;
    h.desktop.window = ForegroundWindow{31, row.image, "Page - Browser"};
    h.show(words(20, "own"));
    auto focused = fake_node(AxRole::Document);
    focused->selection = row.selection;
    h.desktop.focused = focused;
    ExtRecord record;
    record.hash = "h1";
    record.kind = "article";
    record.app = "example.org";
    record.window = "Example";
    record.text = words(2, "r") + " " + record_text + " " + words(10, "r");
    record.refreshed = h.now - row.age;
    h.slot.record = record;
    h.cycle();
    if (row.kind.empty()) {
      EXPECT_TRUE(h.sent().empty()) << row.name;
      continue;
    }
    ASSERT_EQ(h.sent().size(), 1u) << row.name;
    EXPECT_EQ(h.last()["kind"], row.kind) << row.name;
    if (row.kind == "article") {
      EXPECT_EQ(h.last(), front_text_json({0, "chrome-extension", "article", "example.org", "Example", record.text}));
      EXPECT_EQ(h.slot.record, record) << "the record stays in the slot";
    } else {
      EXPECT_EQ(h.last()["pid"], 31) << row.name;
    }
  }

  Harness empty_slot;
  empty_slot.desktop.window = ForegroundWindow{31, "chrome", "Page"};
  empty_slot.show(words(20, "own"));
  empty_slot.cycle();
  EXPECT_EQ(empty_slot.last()["kind"], "window");
}

TEST(Reader, FocusedWebDocumentIsReadThroughTheWindowWalks) {
  // A focused document whose text is 100 embedded objects (300 bytes) has no text of its own to give.
  Harness h;
  std::string objects;
  for (int i = 0; i < 100; ++i) objects += "\uFFFC";
  auto document = fake_node(AxRole::Document, std::nullopt, objects);
  for (int i = 0; i < 100; ++i) document->add(fake_node(AxRole::Text, std::nullopt, "line " + std::to_string(i)));
  h.desktop.root->children = {document};
  h.desktop.focused = document;
  h.cycle();
  ASSERT_EQ(h.sent().size(), 1u);
  EXPECT_EQ(h.last()["kind"], "window");
  EXPECT_TRUE(h.last()["text"].get<std::string>().starts_with("line 0\nline 1\n"));
}

TEST(Reader, BrowserOutsideTheAccessibilityTreeStillGetsItsRecord) {
  // A browser with accessibility off has no element for its window; only the record can be sent.
  struct Row {
    const char* name;
    std::string image;
    std::chrono::nanoseconds age;
    bool sent;
  };
  for (const Row& row : std::vector<Row>{{"fresh record", "chromium", 1s, true},
                                         {"stale record", "chromium", 6s, false},
                                         {"not a browser", "gedit", 1s, false}}) {
    Harness h;
    h.desktop.window = ForegroundWindow{77, row.image, "Page - Chromium"};
    h.desktop.root = nullptr;
    ExtRecord record;
    record.hash = "h";
    record.kind = "page";
    record.app = "example.org";
    record.window = "Example";
    record.text = words(30, "record");
    record.refreshed = h.now - row.age;
    h.slot.record = record;
    h.cycle();
    if (!row.sent) {
      EXPECT_TRUE(h.sent().empty()) << row.name;
      continue;
    }
    ASSERT_EQ(h.sent().size(), 1u) << row.name;
    EXPECT_EQ(h.last(), front_text_json({0, "chrome-extension", "page", "example.org", "Example", record.text}));
  }

  // Read on its own, such a browser is its identity with no text.
  FakeAccessibility desktop;
  desktop.window = ForegroundWindow{77, "chromium", "Page - Chromium"};
  const SteadyClock clock = [] { return Clock::now(); };
  EXPECT_EQ(read_window(desktop, clock, 1), (FrontText{77, "chromium", "window", "chromium", "Page - Chromium", ""}));
}

// A document of `count` paragraphs "p0 p0 …", "p1 p1 …"; those in `selected` report themselves whole
// as their selection. Their texts go to `texts`.
std::shared_ptr<FakeNode> page_of_paragraphs(int count, size_t words_each, const std::vector<int>& selected,
                                             std::vector<std::string>& texts) {
  auto document = fake_node(AxRole::Document);
  for (int i = 0; i < count; ++i) {
    texts.push_back(words(words_each, "p" + std::to_string(i)));
    auto paragraph = fake_node(AxRole::Text, std::nullopt, texts.back());
    paragraph->selection = std::find(selected.begin(), selected.end(), i) != selected.end() ? texts.back() : "";
    document->add(paragraph);
  }
  return document;
}

TEST(Reader, FocusedParagraphsSelectionIsReadWithItsNeighbours) {
  // A word processor's Ctrl+A: each paragraph reports its own part, the focus is on the last.
  struct Row {
    std::vector<int> selected;
    int focused;
    std::vector<int> read;
  };
  for (const Row& row : std::vector<Row>{{{0, 1, 2, 3, 4}, 4, {0, 1, 2, 3, 4}},
                                         {{1, 2}, 1, {1, 2}},
                                         {{3}, 3, {3}},
                                         {{0, 3}, 3, {3}}}) {
    Harness h;
    std::vector<std::string> texts;
    auto document = page_of_paragraphs(5, 10, row.selected, texts);
    h.desktop.root->children = {document};
    h.desktop.focused = document->children[static_cast<size_t>(row.focused)];
    h.desktop.focused_parent = document;
    std::string expected;
    for (int i : row.read) expected += texts[static_cast<size_t>(i)] + "\n";
    const std::optional<FrontText> front = read_window(h.desktop, h.clock, 4242);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->kind, "selection");
    EXPECT_EQ(front->text, expected);
  }
}

TEST(Reader, WordProcessorsSelectionIsReadInReadingOrderPastTheScreen) {
  // A word processor's tree holds only the paragraphs on screen; each names the paragraph before and
  // after it, also off screen. Blank lines report no selection, nor do paragraphs it gives no text for.
  struct Row {
    const char* name;
    std::string paragraphs;  // one letter each: s selected, u not selected, b blank
    size_t first_shown;      // the document's children: three paragraphs from here
    size_t focused;  // the paragraph with the focus, or the one the application named
    std::vector<size_t> read;
    // f: the paragraph has the focus. The caret's paragraph off screen: n: the application named one on
    // screen; s: none named (the reader started after), the paragraphs on screen are searched.
    char how = 'f';
  };
  const std::string nine_blanks(9, 'b');
  for (const Row& row : std::vector<Row>{
           {"before and after the screen", "ssssssssss", 3, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
           {"ends at paragraphs not selected", "uussssssuu", 0, 2, {2, 3, 4, 5, 6, 7}},
           {"blank lines stepped over", "sbsbbsbbbs", 4, 5, {0, 2, 5, 9}},
           {"eight blank lines in a row stepped over", "ss" + nine_blanks.substr(1) + "ss", 0, 1, {0, 1, 10, 11}},
           {"nine end it", "ss" + nine_blanks + "ss", 0, 1, {0, 1}},
           {"nine before it end it too", "ss" + nine_blanks + "sss", 11, 12, {11, 12, 13}},
           {"named, before and after the screen", "ssssssssss", 3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 'n'},
           {"named, blank lines stepped over", "ubsbsbbsbu", 3, 4, {2, 4, 7}, 'n'},
           {"on screen, before and after it", "ssssssssss", 3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 's'},
           {"on screen, blank lines stepped over", "ubsbsbbsbu", 3, 4, {2, 4, 7}, 's'},
       }) {
    Harness h;
    auto document = fake_node(AxRole::Document);
    std::vector<std::shared_ptr<FakeNode>> paragraphs;
    std::vector<std::string> texts;
    for (size_t i = 0; i < row.paragraphs.size(); ++i) {
      const char kind = row.paragraphs[i];
      texts.push_back(kind == 'b' ? "" : words(10, "p" + std::to_string(i)));
      paragraphs.push_back(fake_node(AxRole::Text, std::nullopt, texts.back()));
      paragraphs.back()->selection = kind == 's' ? texts.back() : "";
      if (i > 0) {
        paragraphs[i - 1]->flows_to = paragraphs[i];
        paragraphs[i]->flows_from = paragraphs[i - 1];
      }
    }
    for (size_t i = row.first_shown; i < row.first_shown + 3 && i < paragraphs.size(); ++i) document->add(paragraphs[i]);
    h.desktop.root->children = {document};
    if (row.how == 'f') {
      h.desktop.focused = paragraphs[row.focused];
      h.desktop.focused_parent = document;
    } else if (row.how == 'n') {
      h.desktop.hint = paragraphs[row.focused];
      h.desktop.hint_parent = document;
    } else {
      h.desktop.shown = document->children;
      h.desktop.shown_parent = document;
    }
    std::string expected;
    for (size_t i : row.read) expected += texts[i] + "\n";
    const std::optional<FrontText> front = read_window(h.desktop, h.clock, 4242);
    ASSERT_TRUE(front) << row.name;
    EXPECT_EQ(front->kind, "selection") << row.name;
    EXPECT_EQ(front->text, expected) << row.name;
  }
}

TEST(Reader, WordProcessorsLongSelectionIsReadOnlyAsFarAsIsSentOrNotAtAll) {
  // 100 selected paragraphs of 1,000 bytes, the screen showing the first three.
  struct Row {
    const char* name;
    std::chrono::milliseconds per_question;  // how long the application takes to give a selection
    bool remembered;                          // an earlier reading of the window was kept
  };
  for (const Row& row : std::vector<Row>{{"quick", 0ms, false}, {"too slow", 200ms, false}, {"too slow, read before", 200ms, true}}) {
    Harness h;
    auto document = fake_node(AxRole::Document);
    std::vector<std::shared_ptr<FakeNode>> paragraphs;
    std::string all;
    for (int i = 0; i < 100; ++i) {
      std::string text = words(9, "p" + std::to_string(i));
      text += std::string(1000 - text.size(), 'x');
      all += text + "\n";
      paragraphs.push_back(fake_node(AxRole::Text, std::nullopt, text));
      paragraphs.back()->selection = text;
      paragraphs.back()->on_selection_ask = [&h, &row] { h.now += row.per_question; };
      if (i > 0) {
        paragraphs[static_cast<size_t>(i) - 1]->flows_to = paragraphs.back();
        paragraphs.back()->flows_from = paragraphs[static_cast<size_t>(i) - 1];
      }
      if (i < 3) document->add(paragraphs.back());
    }
    h.desktop.root->children = {document};
    h.desktop.focused = paragraphs[2];
    h.desktop.focused_parent = document;
    ReaderMemory memory;
    const FrontText before{1234, "gedit", "window", "gedit", "notes.txt - Editor", "what was read before"};
    if (row.remembered) memory.finished.push_back(before);
    const std::optional<FrontText> front = read_window(h.desktop, h.clock, 4242, &memory);
    if (row.per_question == 0ms) {
      // What is sent is cut at 40,000 bytes: the paragraphs past that are never asked.
      ASSERT_TRUE(front) << row.name;
      EXPECT_EQ(front->kind, "selection") << row.name;
      EXPECT_EQ(front->text, all.substr(0, 40000)) << row.name;
      EXPECT_EQ(paragraphs[45]->selection_asks, 0) << row.name;
    } else if (row.remembered) {
      EXPECT_EQ(front, before) << row.name;
    } else {
      // A part of the selection is never given as the selection.
      EXPECT_FALSE(front) << row.name;
    }
  }
}

TEST(Reader, SelectionTheApplicationNamedIsReadWithItsNeighbours) {
  struct Row {
    const char* name;
    std::vector<int> selected;  // paragraphs that report a selection
    int hint;                   // the paragraph the application named last; -1: none
    std::string kind;
    std::vector<int> read;      // paragraphs in the text sent
    bool searched;              // the page's text walks ran (searching each paragraph on their way)
  };
  for (const Row& row : std::vector<Row>{
           {"named paragraph alone", {4}, 4, "selection", {4}, false},
           {"named with its neighbours", {2, 3, 4}, 4, "selection", {2, 3, 4}, false},
           {"cleared: the page is searched", {}, 3, "window", {0, 1, 2, 3, 4, 5}, true},
           {"elsewhere, unannounced", {0}, 3, "selection", {0}, true},
           {"nothing named", {1}, -1, "selection", {1}, true},
       }) {
    Harness h;
    std::vector<std::string> texts;
    auto document = page_of_paragraphs(6, 12, row.selected, texts);
    h.desktop.root->children = {document};
    if (row.hint >= 0) {
      h.desktop.hint = document->children[static_cast<size_t>(row.hint)];
      h.desktop.hint_parent = document;
    }
    h.cycle();
    ASSERT_EQ(h.sent().size(), 1u) << row.name;
    EXPECT_EQ(h.last()["kind"], row.kind) << row.name;
    std::string text;
    for (int i : row.read) text += texts[static_cast<size_t>(i)] + "\n";
    EXPECT_EQ(h.last()["text"], text) << row.name;
    EXPECT_EQ(document->reads > 0, row.searched) << row.name;
  }

  // A form named for the field it holds: the form is never asked, the field is.
  Harness h;
  auto document = fake_node(AxRole::Document);
  document->add(fake_node(AxRole::Text, std::nullopt, words(12, "intro")));
  document->children[0]->selection = "";
  auto form = fake_node(AxRole::Other, std::nullopt, "\uFFFC");
  auto field = fake_node(AxRole::Edit, words(12, "typed"), words(12, "typed"));
  field->selection = words(12, "typed");
  form->add(field);
  document->add(form);
  h.desktop.root->children = {document};
  h.desktop.hint = form;
  h.desktop.hint_parent = document;
  h.cycle();
  EXPECT_EQ(form->selection_asks, 0);
  ASSERT_EQ(h.sent().size(), 1u);
  EXPECT_EQ(h.last()["kind"], "selection");
  EXPECT_EQ(h.last()["text"], words(12, "typed") + "\n");
}

TEST(Reader, PastTheTextWalksLimitsTheSelectionIsSearchedUnlessTheWalkRanOutOfTime) {
  // 500 paragraphs of 96 bytes, paragraph 450 selected. At 2 ms a selection question the text walk,
  // which asks each paragraph it reads, runs out of time after 400 paragraphs: its reading gives
  // nothing and searches no further, so it takes the walks' time only, and the whole search stays
  // due. At no cost the text walk stops at its 40,000 bytes (paragraph 416) and the search goes on
  // past it, for an application that is new or announced a change, not on the periodic search of a
  // quiet one.
  struct Case {
    bool whole_due;
    std::chrono::milliseconds ask_cost;
    int asks_of_450;
    std::optional<std::string> kind;  // of the reading sent
    int whole_searches;
  };
  for (const Case& c : std::vector<Case>{{true, 2ms, 0, std::nullopt, 0},
                                         {true, 0ms, 1, "selection", 1},
                                         {false, 2ms, 0, std::nullopt, 0},
                                         {false, 0ms, 0, "window", 0}}) {
    SCOPED_TRACE(::testing::Message() << c.whole_due << " " << c.ask_cost.count());
    Harness h;
    auto document = fake_node(AxRole::Document);
    document->whole_search_due = c.whole_due;
    for (int i = 0; i < 500; ++i) {
      auto paragraph = fake_node(AxRole::Text, std::nullopt, words(12, "line" + std::to_string(i)));
      paragraph->selection = i == 450 ? *paragraph->document_text : "";
      paragraph->on_selection_ask = [&h, cost = c.ask_cost] { h.now += cost; };
      document->add(paragraph);
    }
    h.desktop.root->children = {document};
    const auto start = h.now;
    h.cycle();
    EXPECT_LE(h.now - start, kWalkBudget + 2ms) << "no search past a walk that ran out of time";
    EXPECT_EQ(document->children[399]->selection_asks, 1);
    EXPECT_EQ(document->children[450]->selection_asks, c.asks_of_450);
    EXPECT_EQ(document->whole_searches, c.whole_searches);
    ASSERT_EQ(h.sent().size(), c.kind ? 1u : 0u);
    if (c.kind) {
      EXPECT_EQ(h.last()["kind"], *c.kind);
    }
    if (c.kind == "selection") {
      EXPECT_TRUE(h.last()["text"].get<std::string>().starts_with(words(12, "line450")));
    }
  }
}

// A long page as a web engine shows it: `count` paragraphs of 12 words in one document; a question
// to a paragraph moves the clock by `read_cost`, one for its selection by `ask_cost`.
std::shared_ptr<FakeNode> long_page(Clock::time_point& now, int count, std::chrono::milliseconds read_cost,
                                    std::chrono::milliseconds ask_cost) {
  auto document = fake_node(AxRole::Document);
  for (int i = 0; i < count; ++i) {
    auto paragraph = fake_node(AxRole::Text, std::nullopt, words(12, "line" + std::to_string(i)));
    paragraph->selection = "";
    paragraph->on_read = [&now, read_cost] { now += read_cost; };
    paragraph->on_selection_ask = [&now, ask_cost] { now += ask_cost; };
    document->add(paragraph);
  }
  return document;
}

TEST(Reader, WindowWalksCutShortAreNeverTheWindowsText) {
  // 40 paragraphs at 30 ms each (value, text and selection questions of 10 ms): a walk bounded by
  // 800 ms reads 27 of them, one bounded by 2 s all.
  struct Case {
    const char* name;
    std::chrono::milliseconds first_budget;  // the first reading's bound
    bool cut_short;                          // an application question of the second reading went unanswered
    bool same_window;                        // the second reading is of the window read first
    std::optional<std::string> second;       // what the second reading gives: the first's text, or nothing
    std::string image = "epiphany";
  };
  const std::string whole = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += words(12, "line" + std::to_string(i)) + "\n";
    return text;
  }();
  const std::vector<Case> cases = {
      {"the window's finished reading stands in", 2000ms, false, true, whole},
      {"nothing finished yet: nothing", 800ms, false, true, std::nullopt},
      {"another window's reading never stands in", 2000ms, false, false, std::nullopt},
      {"an unanswered question stands for a cut", 2000ms, true, true, whole},
      {"a browser gets no text, for its companion record to stand in", 800ms, false, true, "", "chromium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point now = Clock::time_point{} + 1h;
    const SteadyClock clock = [&now] { return now; };
    FakeAccessibility desktop;
    desktop.window = ForegroundWindow{1234, c.image, "Long page"};
    desktop.root = fake_node(AxRole::Other);
    desktop.root->add(long_page(now, 40, 10ms, 10ms));
    ReaderMemory memory;
    memory.walk_budget = c.first_budget;
    const std::optional<FrontText> first = read_window(desktop, clock, 1, &memory);
    EXPECT_EQ(first && !first->text.empty(), c.first_budget > 1200ms);
    if (first && !first->text.empty()) {
      EXPECT_EQ(first->text, whole);
    }

    memory.walk_budget = c.cut_short ? 2000ms : 800ms;
    desktop.cut_short = c.cut_short;
    if (!c.same_window) desktop.window->title = "Another page";
    const std::optional<FrontText> second = read_window(desktop, clock, 1, &memory);
    ASSERT_EQ(second.has_value(), c.second.has_value());
    if (second) {
      EXPECT_EQ(*second, (FrontText{1234, c.image, "window", c.image, "Long page", *c.second}));
    }
  }
}

TEST(Reader, WhatWasLearnedOfAPageStillLoadingIsNeverReadAsTheWholePage) {
  // A first reading finds a page still loading, three of its 40 paragraphs there so far, and does not
  // finish; by the next the page has loaded. A reading that goes on from what the first learned would
  // read the three as the whole page. Paragraphs cost 30 ms each.
  struct Case {
    const char* name;
    bool loading;
    bool cut_short;                          // a question of the first reading went unanswered
    std::chrono::milliseconds first_budget;  // the first reading's bound
    bool given_up;                           // what the first reading learned is given up
  };
  const std::vector<Case> cases = {
      {"loading, a question left unanswered", true, true, 2000ms, true},
      {"loading, out of time", true, false, 50ms, true},
      // A long page that has loaded is read on where the last reading stopped.
      {"loaded, a question left unanswered", false, true, 2000ms, false},
      {"loaded, out of time", false, false, 50ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point now = Clock::time_point{} + 1h;
    const SteadyClock clock = [&now] { return now; };
    FakeAccessibility desktop;
    desktop.window = ForegroundWindow{1234, "epiphany", "Fields"};
    desktop.root = fake_node(AxRole::Other);
    auto page = long_page(now, 40, 10ms, 10ms);
    page->learned_children.emplace(page->children.begin(), page->children.begin() + 3);
    page->loading = c.loading;
    desktop.root->add(page);
    desktop.cut_short = c.cut_short;
    ReaderMemory memory;
    memory.walk_budget = c.first_budget;
    EXPECT_EQ(read_window(desktop, clock, 1, &memory), std::nullopt);
    EXPECT_EQ(desktop.tree_changes > 0, c.given_up);
    if (!c.given_up) continue;

    page->loading = false;
    desktop.cut_short = false;
    memory.walk_budget = 2000ms;
    const std::optional<FrontText> second = read_window(desktop, clock, 1, &memory);
    ASSERT_TRUE(second);
    std::string whole;
    for (int i = 0; i < 40; ++i) whole += words(12, "line" + std::to_string(i)) + "\n";
    EXPECT_EQ(second->text, whole);
  }
}

TEST(Reader, SelectionMadeBeforeTheReaderListenedIsFoundOnScreen) {
  // 3,000 paragraphs at 1 ms a selection question; the user looks at 2,985 to 2,999 and selected what
  // `selected` names before the reader started, so no announcement names it: the text walk and the
  // search past it would run out of time long before. The plain page beside it: nothing selected.
  struct Case {
    const char* name;
    std::vector<int> selected;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"one paragraph far down", {2990}, "selection"},
      {"two paragraphs, the first above the screen", {2984, 2985}, "selection"},
      {"nothing selected", {}, "window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto document = long_page(h.now, 3000, 0ms, 1ms);
    std::string expected;
    for (int i : c.selected) {
      document->children[i]->selection = document->children[i]->document_text;
      expected += *document->children[i]->document_text + "\n";
    }
    h.desktop.root->children = {document};
    h.desktop.shown_parent = document;
    for (int i = 2985; i < 3000; ++i) h.desktop.shown.push_back(document->children[i]);
    h.cycle();
    ASSERT_EQ(h.sent().size(), 1u);
    EXPECT_EQ(h.last()["kind"], c.kind);
    if (!c.selected.empty()) {
      EXPECT_EQ(h.last()["text"], expected);
    }
  }
}

TEST(Reader, SelectionStaysTheReadingWhileTheApplicationLeavesQuestionsUnanswered) {
  // Paragraph 2,990 is selected and on screen; in the next reading the application answers too late
  // to find what is on screen, and the text walks cannot reach it.
  Clock::time_point now = Clock::time_point{} + 1h;
  const SteadyClock clock = [&now] { return now; };
  FakeAccessibility desktop;
  desktop.window = ForegroundWindow{1234, "epiphany", "Long page"};
  desktop.root = fake_node(AxRole::Other);
  auto document = long_page(now, 3000, 0ms, 1ms);
  document->children[2990]->selection = document->children[2990]->document_text;
  desktop.root->add(document);
  desktop.shown_parent = document;
  for (int i = 2985; i < 3000; ++i) desktop.shown.push_back(document->children[i]);
  ReaderMemory memory;
  const std::optional<FrontText> first = read_window(desktop, clock, 1, &memory);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, "selection");

  desktop.shown.clear();
  desktop.cut_short = true;
  EXPECT_EQ(read_window(desktop, clock, 1, &memory), first);
}

TEST(Reader, APageMetForTheFirstTimeIsReadThoughItsFirstAnswersWaitForItsGreeting) {
  // Epiphany: 170 elements of its own (2 ms a question) before the page its web process draws. A new
  // client's first question to that process waits 1.2 s while it lists its 3,000 paragraphs for it;
  // the desktop tells that time as a greeting, not the walks' to spend. A slow answer that is no
  // greeting still counts: the walks' bound holds.
  struct Row {
    const char* name;
    bool greeted;
    bool focus;  // the caret in a field far down, else a paragraph selected there
    std::optional<std::string> kind;
  };
  const std::string value = words(40, "typed");
  for (const Row& row : std::vector<Row>{
           {"caret in a field", true, true, "focused"},
           {"a selection on screen", true, false, "selection"},
           {"a slow answer that is no greeting", false, true, std::nullopt},
       }) {
    Clock::time_point now = Clock::time_point{} + 1h;
    const SteadyClock clock = [&now] { return now; };
    FakeAccessibility desktop;
    desktop.window = ForegroundWindow{1234, "epiphany", "Long page"};
    desktop.root = fake_node(AxRole::Other);
    auto chrome = fake_node(AxRole::Other);
    for (int i = 0; i < 170; ++i) {
      chrome->add(fake_node(AxRole::Other));
      chrome->children.back()->on_visit = [&now] { now += 2ms; };
    }
    auto page = fake_node(AxRole::Other);
    page->on_visit = [&now, &desktop, row, first = true]() mutable {
      if (!std::exchange(first, false)) return;
      now += 1200ms;
      if (row.greeted) desktop.greeting += 1200ms;
    };
    auto document = long_page(now, 3000, 0ms, 0ms);
    auto field = fake_node(AxRole::Edit, value);
    field->focused = true;
    field->selection = "";
    document->children.insert(document->children.begin() + 2990, field);
    FakeNode& chosen = *document->children[2992];
    if (!row.focus) chosen.selection = chosen.document_text;
    page->add(document);
    desktop.root->add(chrome).add(page);
    if (row.focus) desktop.page_focused = field;
    desktop.shown_parent = document;
    for (size_t i = 2985; i < 3000; ++i) desktop.shown.push_back(document->children[i]);
    ReaderMemory memory;
    const std::optional<FrontText> first = read_window(desktop, clock, 1, &memory);
    ASSERT_EQ(first.has_value(), row.kind.has_value()) << row.name;
    if (!first) continue;
    EXPECT_EQ(first->kind, *row.kind) << row.name;
    EXPECT_EQ(first->text, row.focus ? value : *chosen.document_text + "\n") << row.name;
  }
}

// A long page whose selection the reader reads again and again: `count` paragraphs at `ask_cost` a
// selection question, paragraphs 2,985 to 2,999 on screen; the window's memory kept between readings.
struct SelectedPage {
  Clock::time_point now = Clock::time_point{} + 1h;
  const SteadyClock clock = [this] { return now; };
  FakeAccessibility desktop;
  ReaderMemory memory;
  std::shared_ptr<FakeNode> document;

  SelectedPage(int count, std::chrono::milliseconds ask_cost) {
    desktop.window = ForegroundWindow{1234, "epiphany", "Long page"};
    desktop.root = fake_node(AxRole::Other);
    document = long_page(now, count, 0ms, ask_cost);
    desktop.root->add(document);
    desktop.shown_parent = document;
    for (int i = 2985; i < 3000; ++i) desktop.shown.push_back(document->children[static_cast<size_t>(i)]);
  }
  SelectedPage(const SelectedPage&) = delete;

  // Paragraphs `from` to `to` (not included) selected whole, the others not; what a reading of it gives.
  std::string select(int from, int to) {
    std::string text;
    for (int i = 0; i < static_cast<int>(document->children.size()); ++i) {
      FakeNode& paragraph = *document->children[static_cast<size_t>(i)];
      paragraph.selection = i >= from && i < to ? *paragraph.document_text : "";
      if (i >= from && i < to && text.size() < kSentMaxBytes) text += *paragraph.document_text + "\n";
    }
    return std::string(cut_at_char_boundary(text, kSentMaxBytes));
  }
  void clear() { select(0, 0); }
  int asks() const {
    int total = 0;
    for (auto& paragraph : document->children) total += paragraph->selection_asks;
    return total;
  }
  std::optional<FrontText> read() { return read_window(desktop, clock, 1, &memory); }
};

TEST(Reader, LongSelectionIsReadTheSameEachTimeWhileItStands) {
  // At 2 ms a selection question a long selection takes more than one reading's 800 ms to read: the
  // readings before it is read through give nothing (nothing of the window was read before), never
  // a part; from then on every reading gives the same text, with a few questions, not the whole
  // selection again. Named by the application (a triple click) or found on screen (select-all and a
  // page's script announce nothing).
  struct Case {
    const char* name;
    int count;
    int from, to;
    bool named;
  };
  for (const Case& c : std::vector<Case>{{"select-all", 3000, 0, 3000, false},
                                         {"select-all", 20000, 0, 20000, false},
                                         {"select-all, named", 20000, 0, 20000, true},
                                         {"a long stretch", 3000, 700, 2993, false},
                                         {"a stretch ending on screen", 3000, 2700, 2993, false},
                                         {"a short stretch, named", 20000, 2988, 2992, true}}) {
    SCOPED_TRACE(::testing::Message() << c.name << ", " << c.count << " paragraphs");
    SelectedPage page(c.count, 2ms);
    const std::string selected = page.select(c.from, c.to);
    if (c.named) {
      page.desktop.hint = page.document->children[2990];
      page.desktop.hint_parent = page.document;
    }
    std::vector<std::optional<FrontText>> readings;
    std::vector<int> asks;
    for (int i = 0; i < 8; ++i) {
      const int before = page.asks();
      readings.push_back(page.read());
      asks.push_back(page.asks() - before);
    }
    const auto first = std::find_if(readings.begin(), readings.end(), [](auto& r) { return r.has_value(); });
    ASSERT_LE(first - readings.begin(), 2) << "read through within three readings";
    for (auto at = first; at != readings.end(); ++at) {
      ASSERT_TRUE(*at) << "reading " << at - readings.begin();
      EXPECT_EQ((*at)->kind, "selection");
      EXPECT_EQ((*at)->text, selected) << "reading " << at - readings.begin();
    }
    for (size_t i = static_cast<size_t>(first - readings.begin()) + 1; i < asks.size(); ++i)
      EXPECT_LE(asks[i], 4) << "reading " << i << " asked the whole selection again";
  }
}

TEST(Reader, LongSelectionIsReadOnWhereTheLastReadingStoppedWhenQuestionsAreSlow) {
  // Selection questions slow enough (a loaded machine) that finding where a selection begins, far up
  // a long page, takes more than one reading's 800 ms, and reading it through many more: each reading
  // goes on where the one before stopped, also the one that reads it through with its time spent.
  // None gives a part, and from the first that gives it, every one gives it whole.
  struct Case {
    const char* name;
    std::chrono::milliseconds ask_cost;
    int to;  // paragraphs 0 to `to` (not included) selected, of 20,000
    bool named;
  };
  for (const Case& c : std::vector<Case>{{"select-all", 40ms, 20000, false},
                                         {"select-all, named", 40ms, 20000, true},
                                         {"a stretch up to the screen", 150ms, 2995, false},
                                         {"a stretch up to the screen, named", 150ms, 2995, true}}) {
    SCOPED_TRACE(c.name);
    SelectedPage page(20000, c.ask_cost);
    const std::string selected = page.select(0, c.to);
    if (c.named) {
      page.desktop.hint = page.document->children[2990];
      page.desktop.hint_parent = page.document;
    }
    std::vector<std::optional<FrontText>> readings;
    for (int i = 0; i < 120; ++i) readings.push_back(page.read());
    const auto first = std::find_if(readings.begin(), readings.end(), [](auto& r) { return r.has_value(); });
    ASSERT_NE(first, readings.end()) << "never read through";
    for (auto at = first; at != readings.end(); ++at) {
      ASSERT_TRUE(*at) << "reading " << at - readings.begin();
      EXPECT_EQ((*at)->kind, "selection");
      EXPECT_EQ((*at)->text, selected) << "reading " << at - readings.begin();
    }
  }
}

TEST(Reader, ClearedSelectionIsNeverReadAgain) {
  // Select-all on a long page, cleared (a click) after it was read, while it was being read over
  // several readings, or in the middle of a reading; or replaced by a selection of one paragraph.
  // No reading after that gives any of the old selection.
  struct Case {
    const char* name;
    int cleared_after;        // readings before the change
    int during_reading = -1;  // the change happens as this paragraph is asked, in the next reading
    bool one_paragraph = false;
  };
  for (const Case& c : std::vector<Case>{{"after it was read", 4},
                                         {"while it was read", 1},
                                         {"in a reading", 0, 300},
                                         {"in the reading that would finish it", 1, 420},
                                         {"replaced by another", 4, -1, true}}) {
    SCOPED_TRACE(c.name);
    SelectedPage page(3000, 2ms);
    const std::string all = page.select(0, 3000);
    for (int i = 0; i < c.cleared_after; ++i) page.read();
    const auto change = [&page, &c] {
      if (c.one_paragraph)
        page.select(2990, 2991);
      else
        page.clear();
    };
    bool changed = false;
    if (c.during_reading >= 0) {
      page.document->children[static_cast<size_t>(c.during_reading)]->on_selection_ask = [&page, &changed, change] {
        page.now += 2ms;
        if (!std::exchange(changed, true)) change();
      };
    } else {
      change();
    }
    for (int i = 0; i < 8; ++i) {
      const std::optional<FrontText> reading = page.read();
      if (!reading) continue;
      EXPECT_TRUE(reading->text != all) << "reading " << i;
      if (c.one_paragraph) {
        EXPECT_EQ(reading->kind, "selection") << "reading " << i;
        EXPECT_EQ(reading->text, *page.document->children[2990]->document_text + "\n") << "reading " << i;
      } else {
        EXPECT_EQ(reading->kind, "window") << "reading " << i;
      }
    }
  }
}

TEST(Reader, KeptSelectionOutlivesAQuestionLeftUnanswered) {
  // Select-all read through; then the application leaves the check of the selection's first paragraph
  // unanswered: that reading gives nothing of it (nothing confirms it), and the next, answered,
  // gives it again with a few questions instead of reading it anew.
  SelectedPage page(3000, 2ms);
  const std::string all = page.select(0, 3000);
  std::optional<FrontText> reading;
  for (int i = 0; i < 4; ++i) reading = page.read();
  ASSERT_TRUE(reading);
  ASSERT_EQ(reading->text, all);
  FakeNode& top = *page.document->children[0];
  top.selection.reset();
  page.desktop.cut_short = true;
  EXPECT_FALSE(page.read());
  top.selection = top.document_text;
  page.desktop.cut_short = false;
  const int before = page.asks();
  reading = page.read();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->kind, "selection");
  EXPECT_EQ(reading->text, all);
  EXPECT_LE(page.asks() - before, 4);
}

}  // namespace
}  // namespace brivel
