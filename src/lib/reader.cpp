#include "lib/reader.h"

#include <algorithm>
#include <array>
#include <thread>

#include "ext/ext_slot.h"
#include "lib/spawn_thread.h"
#include "lib/text_utf8.h"
#include "platform/shell.h"

namespace brivel {
namespace {

constexpr std::array<std::string_view, 6> kMailApps = {
    "olk.exe", "outlook.exe", "hxoutlook.exe", "msoutlook.exe", "thunderbird.exe",
    "thunderbird",
};

constexpr std::array<std::string_view, 22> kBrowserApps = {
    "com.google.Chrome", "com.google.Chrome.canary", "com.google.Chrome.beta", "com.microsoft.edgemac",
    "com.brave.Browser", "company.thebrowser.Browser", "com.vivaldi.Vivaldi", "com.operasoftware.Opera",
    "org.chromium.Chromium", "chrome.exe", "msedge.exe", "brave.exe", "vivaldi.exe", "opera.exe",
    "chromium.exe", "arc.exe",
    // The same browsers' executables on Linux.
    "chrome", "chromium", "msedge", "brave", "vivaldi-bin", "opera",
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// At most `max_units` UTF-16 code units of a valid UTF-8 text, never splitting a character.
std::string cut_to_utf16_units(std::string_view text, size_t max_units) {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const size_t need = len == 4 ? 2 : 1;
    if (units + need > max_units) break;
    units += need;
    i += len;
  }
  return std::string(text.substr(0, i));
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL;
  uint64_t v1 = 0x646f72616e646f6dULL;
  uint64_t v2 = 0x6c7967656e657261ULL;
  uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// What the focused element gives: the text selected in it, and its value or document text as a
// focused field's candidate (only when it reaches the fewest bytes for a field).
struct FocusedReading {
  std::string selection;
  std::optional<std::string> field;
};

FocusedReading read_focused(AxElement& focused, const SteadyClock& now) {
  FocusedReading reading;
  // A password field is never read, whatever its toolkit would give away.
  if (focused.role() == AxRole::Password) return reading;
  WalkContext walk{now, now()};
  read_selection(focused, 0, walk, reading.selection);
  if (count_words(reading.selection) >= kSelectionMinWords) return reading;
  std::optional<std::string> candidate = read_value_pattern(focused);
  if (!candidate) candidate = read_document_text(focused);
  if (candidate && candidate->size() >= kFocusedMinBytes) reading.field = std::move(candidate);
  return reading;
}

// Whether two things kept or read belong to one window: its process, application and title.
template <class Kept>
bool same_window(const Kept& kept, const FrontText& front) {
  return kept.pid == front.pid && kept.bundle == front.bundle && kept.window == front.window;
}

// A finished reading is remembered for its window (its process and title), unless it is a selection;
// for one that is not, the window's last finished reading, or nothing when there is none (for a
// browser, no text, so that its companion record may still stand in).
std::optional<FrontText> finished_or_remembered(FrontText front, bool finished, ReaderMemory* memory) {
  auto unfinished = [&front]() -> std::optional<FrontText> {
    if (!is_browser_app(front.bundle)) return std::nullopt;
    front.text.clear();
    return front;
  };
  if (!memory) return finished ? std::optional(std::move(front)) : unfinished();
  std::vector<FrontText>& kept = memory->finished;
  const auto at =
      std::find_if(kept.begin(), kept.end(), [&front](const FrontText& k) { return same_window(k, front); });
  if (!finished) return at == kept.end() ? unfinished() : std::optional(*at);
  if (front.kind == "selection") return front;  // see ReaderMemory
  if (at != kept.end()) kept.erase(at);
  if (kept.size() >= ReaderMemory::kWindows) kept.erase(kept.begin());
  kept.push_back(front);
  return front;
}

// The selection kept for the window being read, if any.
SelectionRun* kept_selection(ReaderMemory* memory, const FrontText& front) {
  if (!memory || !memory->selection) return nullptr;
  if (!same_window(*memory->selection, front)) return nullptr;
  return &memory->selection->run;
}

// A word processor's paragraph: it says which paragraph comes before or after it (past the screen).
bool in_flow(AxElement& element) {
  return element.role() == AxRole::Text && (element.flows_to() || element.flows_from());
}

// A word processor's selection is asked of its paragraphs one by one and read only whole: on a busy
// machine a few hundred of them take more than one walk's time. It ends at 40,000 bytes all the same.
constexpr int kParagraphSearchBudgets = 4;

// The documents the window shows now. A browser keeps every tab's page in its tree, and only the
// selected tab's says it is showing; where none says so (a toolkit that does not tell, or WebKitGTK for
// a page longer than its window), all of them stay, but for the pages of tabs out of view (see
// Accessibility::in_page_out_of_view). Chromium takes the page of a tab the user left out of the
// window, though it goes on saying it is shown, and a walk answered from what an earlier reading
// learned may still reach it; a new tab's page is not among what was learned either. What was learned
// is then given up, and the documents looked for afresh.
std::vector<std::unique_ptr<AxElement>> documents_on_screen(Accessibility& desktop, AxElement& root, WalkContext& walk) {
  std::vector<std::unique_ptr<AxElement>> on_screen;
  std::vector<std::unique_ptr<AxElement>> off_screen;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::vector<std::unique_ptr<AxElement>> documents;
    collect_documents(root, 0, walk, documents);
    on_screen.clear();
    off_screen.clear();
    bool gone = false;
    bool out_of_view = false;
    const auto asked = walk.now();
    for (auto& document : documents) {
      if (!desktop.lies_in_window(*document, root))
        gone = true;
      else if (desktop.in_page_out_of_view(*document))
        out_of_view = true;
      else
        (document->is_showing() ? on_screen : off_screen).push_back(std::move(document));
    }
    // Those questions are not the walks': their time bound is not spent on them.
    walk.t0 += walk.now() - asked;
    const bool none_in_view = out_of_view && on_screen.empty() && off_screen.empty();
    if (!gone && !none_in_view) break;
    desktop.tree_changed();
    walk.counter = 0;
  }
  return on_screen.empty() ? std::move(off_screen) : std::move(on_screen);
}

}  // namespace

Json front_text_json(const FrontText& front) {
  Json payload = Json::object();
  payload["pid"] = front.pid;
  payload["bundle"] = front.bundle;
  payload["kind"] = front.kind;
  payload["app"] = front.app;
  payload["window"] = front.window;
  payload["text"] = front.text;
  return payload;
}

bool is_mail_app(std::string_view bundle) {
  for (std::string_view entry : kMailApps)
    if (bundle == entry) return true;
  return false;
}

bool is_browser_app(std::string_view bundle) {
  for (std::string_view entry : kBrowserApps)
    if (equals_ignoring_ascii_case(bundle, entry)) return true;
  return false;
}

ProcessIdentity identity_from_image_name(const std::optional<std::string>& image_name) {
  if (!image_name || image_name->empty()) return {};
  const std::string name = replace_invalid_utf8(*image_name);
  ProcessIdentity identity;
  identity.bundle = name;
  for (char& c : identity.bundle) c = ascii_lower(c);
  const size_t dot = name.rfind('.');
  identity.app = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return identity;
}

uint64_t front_text_hash(std::string_view trimmed_text) {
  std::string bytes(trimmed_text);
  bytes.push_back(static_cast<char>(0xFF));

  SipState s;
  const size_t whole = bytes.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(bytes[i + k]);
    s.compress(m);
  }
  uint64_t last = static_cast<uint64_t>(bytes.size() & 0xFF) << 56;
  for (size_t k = 0; whole + k < bytes.size(); ++k)
    last |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[whole + k])) << (8 * k);
  s.compress(last);
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::optional<FrontText> read_window(Accessibility& desktop, const SteadyClock& clock, int64_t own_pid,
                                     ReaderMemory* memory) {
  // The walks' clock stands still while an application asked for the first time is greeted.
  const SteadyClock now = [&] { return clock() - desktop.greeting_time(); };
  const std::chrono::nanoseconds budget = memory ? memory->walk_budget : kWalkBudget;
  const std::optional<ForegroundWindow> window = desktop.foreground_window();
  if (!window) return std::nullopt;
  if (window->pid == 0 || window->pid == own_pid) return std::nullopt;

  FrontText front;
  front.pid = static_cast<int32_t>(window->pid);
  ProcessIdentity identity = identity_from_image_name(window->image_name);
  front.bundle = std::move(identity.bundle);
  front.app = std::move(identity.app);
  front.window = cut_to_utf16_units(replace_invalid_utf8(window->title), kTitleMaxUtf16Units);

  front.kind = "window";
  std::unique_ptr<AxElement> root = desktop.window_element(*window);
  // A browser keeps out of the accessibility tree until accessibility is switched on in it, yet its
  // companion record stands in for its page all the same: the reading goes on with no text.
  if (!root) return is_browser_app(front.bundle) ? std::optional(std::move(front)) : std::nullopt;

  // The selection, then the focused field, then the documents, then the whole window. A selection
  // is looked for in the focused element first, then wherever the user made it in the window's
  // documents (a web page keeps its selection where it was made, the focus elsewhere or nowhere).
  std::unique_ptr<AxElement> element = desktop.focused_element(*root);
  WalkContext documents_walk{now, now()};
  documents_walk.budget = budget;
  std::vector<std::unique_ptr<AxElement>> documents;
  bool documents_collected = false;
  auto collect_documents_on_screen = [&] {
    if (documents_collected) return;
    documents_collected = true;
    documents_walk.t0 = now();
    documents = documents_on_screen(desktop, *root, documents_walk);
  };
  // None in the window's own search: a page on screen may still hold it, asked on its own.
  if (!element) {
    collect_documents_on_screen();
    for (auto& document : documents)
      if ((element = desktop.focused_in_document(*document))) break;
  }
  bool walks_ran_out = false;
  bool selection_unfinished = false;
  FocusedReading focused;
  if (element) focused = read_focused(*element, now);
  // A word processor's selection around one of its paragraphs, in reading order also past the screen.
  // Found without both its ends, it is only a part.
  auto search_in_flow = [&](AxElement& paragraph, std::string& out) {
    WalkContext paragraphs{now, now()};
    paragraphs.budget = kParagraphSearchBudgets * budget;
    bool whole = false;
    if (!search_paragraphs(paragraph, paragraphs, out, whole)) return false;
    selection_unfinished = selection_unfinished || !whole;
    return true;
  };
  // A word processor gives each paragraph a selection of its own and the focus to the one holding the
  // caret (LibreOffice Writer after Ctrl+A): the selection is that paragraph's with its neighbours'.
  if (element && !focused.selection.empty() && element->role() == AxRole::Text) {
    std::string whole;
    if (search_in_flow(*element, whole)) focused.selection = std::move(whole);
  }
  // The focus stays a moment in the page of the tab the user just left, where the selection is.
  if (element && (count_words(focused.selection) >= kSelectionMinWords || focused.field) &&
      desktop.in_page_out_of_view(*element)) {
    element.reset();
    focused = {};
  }
  if (count_words(focused.selection) >= kSelectionMinWords) {
    front.kind = "selection";
    front.text = std::move(focused.selection);
  } else {
    selection_unfinished = false;
    collect_documents_on_screen();
    const bool mail_mode = is_mail_app(front.bundle);

    std::string selection;
    bool named = false;
    WalkContext search{now, now()};
    search.budget = budget;
    // The window's selection read before, while its ends stand: read on where it stopped, or given
    // again, with a few questions. Else where the application said it changed last, or else in what
    // is on screen, with that element's neighbours (a few questions, however long the page); else on
    // the way of the documents' text walks, and past their limits under a budget of the search's own.
    SelectionRun fresh;
    SelectionRun* run = kept_selection(memory, front);
    // One read in a page the window no longer shows (a tab the user left, its title not yet changed)
    // is not the window's, whether or not it still stands there.
    AxElement* kept_at = !run ? nullptr : run->first ? run->first.get() : run->from.get();
    if (kept_at && (!desktop.lies_in_window(*kept_at, *root) || desktop.in_page_out_of_view(*kept_at))) {
      memory->selection.reset();
      run = nullptr;
    }
    if (run && !selection_run_stands(*run, search)) {
      // A question left unanswered, or not asked for the limits, tells nothing either way: the run is
      // asked again next time.
      selection_unfinished = desktop.reading_cut_short() || search_limits_spent(search);
      if (!selection_unfinished) memory->selection.reset();
      run = nullptr;
    }
    bool from_hint = false;
    for (auto& document : documents) {
      if (run || named || selection_unfinished) break;
      std::unique_ptr<AxElement> hint = desktop.selection_hint(*document);
      if (!hint) continue;
      // A word processor's paragraph: its selection is read in the paragraphs' reading order, past the
      // screen (the caret's paragraph is off screen after Ctrl+A in a long document; the one named is on
      // screen), and each time afresh.
      if (in_flow(*hint)) {
        named = search_in_flow(*hint, selection);
      } else if (start_selection_run(*hint, search, fresh)) {
        run = &fresh;
        from_hint = named = true;
      }
    }
    // None named (made before the reader listened, by a page's script, or by select-all, which
    // WebKitGTK does not announce): what is on screen, however far down a long page the user is.
    for (auto& document : documents) {
      if (run || named || selection_unfinished || !document->selection_search_due()) continue;
      for (auto& block : desktop.shown_blocks(*document))
        if (start_selection_run(*block, search, fresh)) {
          // A word processor's, read past the screen, is read as a named one is.
          if (!in_flow(*block))
            run = &fresh;
          else if (!(named = search_in_flow(*block, selection)))
            continue;
          break;
        }
    }
    std::string shown_selection;
    if (run) {
      const bool read_before = run->done;
      go_on_with_selection_run(search, *run);
      // A selection that changed while it was read is not what it was: read anew next time. Read through
      // with the limits spent, its ends are asked at the next reading's start instead, and it is given then.
      bool unconfirmed = false;
      if (run->done && !read_before && (search_limits_spent(search) || !selection_run_stands(*run, search))) {
        if (search_limits_spent(search))
          unconfirmed = true;
        else
          *run = SelectionRun{};
      }
      selection_unfinished = !run->done || unconfirmed;
      if (!selection_unfinished && count_words(run->text) < kSelectionMinWords) {
        // Too short to be the reading: as a selection found by the search alone.
        (from_hint ? selection : shown_selection) = std::move(run->text);
        run = nullptr;
        if (memory) memory->selection.reset();
      } else if (run == &fresh && memory) {
        memory->selection = ReaderMemory::KeptSelection{front.pid, front.bundle, front.window, std::move(fresh)};
        run = &memory->selection->run;
      }
    }
    const auto searched = now() - search.t0;
    // A selection read as a run, or one the application named, is read without the text walks.
    if (selection_unfinished) {
      front.kind = "window";
    } else if (run) {
      front.kind = "selection";
      front.text = run->text;
    } else if (count_words(selection) >= kSelectionMinWords) {
      front.kind = "selection";
      front.text = std::move(selection);
    } else {
      // The text walks' budget is not spent on that search.
      const auto t0 = documents_walk.t0 + searched;
      WalkContext rest{now, t0};
      rest.budget = budget;
      // A focused document may hold the field that has the focus (WebKitGTK marks both).
      std::unique_ptr<AxElement> inner_field;
      const bool focus_in_document = element && element->role() == AxRole::Document;
      std::string window_text;
      if (!documents.empty()) {
        for (auto& document : documents) {
          WalkContext text_walk{now, t0};
          text_walk.budget = budget;
          if (!named && document->selection_search_due()) {
            text_walk.selection = &selection;
            if (document->whole_selection_search_due()) text_walk.rest = &rest;
          }
          if (focus_in_document) text_walk.focused_field = &inner_field;
          std::string text;
          collect_text(*document, 0, text_walk, text, false);
          walks_ran_out = walks_ran_out || text_walk.ran_out_of_time;
          // A walk that ran out of time did not search past itself: that search stays due.
          if (text_walk.rest && !text_walk.ran_out_of_time) document->whole_selection_searched();
          if (text.size() > window_text.size()) window_text = std::move(text);
        }
      } else {
        WalkContext text_walk{now, t0};
        text_walk.budget = budget;
        // A tab with no page on screen yet (a new blank tab) shows nothing of the other tabs' pages.
        text_walk.document_out_of_view = [&desktop](AxElement& document) { return desktop.in_page_out_of_view(document); };
        collect_text(*root, 0, text_walk, window_text, mail_mode);
        walks_ran_out = text_walk.ran_out_of_time;
      }
      if (inner_field) {
        FocusedReading inner = read_focused(*inner_field, now);
        if (inner.field) focused.field = std::move(inner.field);
      }
      if (selection.empty()) selection = std::move(shown_selection);
      if (count_words(selection) >= kSelectionMinWords) {
        front.kind = "selection";
        front.text = std::move(selection);
      } else if (focused.field) {
        front.kind = "focused";
        front.text = std::move(*focused.field);
      } else {
        front.kind = mail_mode ? "mail" : "window";
        front.text = std::move(window_text);
        walks_ran_out = walks_ran_out || documents_walk.ran_out_of_time;
      }
    }
  }

  if (front.text.size() > kSentMaxBytes) front.text = std::string(cut_at_char_boundary(front.text, kSentMaxBytes));
  // A selection or a field is given whole by the application (a word processor's once both its ends
  // were found); the window's text only by walks that went through.
  const bool from_walks = front.kind == "window" || front.kind == "mail";
  const bool finished =
      !selection_unfinished && (!from_walks || (!walks_ran_out && !desktop.reading_cut_short()));
  if (from_walks && finished) {
    desktop.window_read_through();
  } else if (from_walks && std::any_of(documents.begin(), documents.end(), [](auto& d) { return d->is_loading(); })) {
    // What was learned of a page still loading is not the page the next reading meets: the walks
    // going on from it would read the part loaded so far as the whole.
    desktop.tree_changed();
  }
  return finished_or_remembered(std::move(front), finished, memory);
}

void substitute_companion_record(FrontText& front, ExtSlot& slot, const SteadyClock& now) {
  if (!is_browser_app(front.bundle) || front.kind == "selection") return;
  std::lock_guard lock(slot.mutex);
  if (!slot.record) return;
  const auto age = now() - slot.record->refreshed;  // a refresh in the future is age 0
  if (age >= kCompanionMaxAge) return;
  front.pid = slot.record->pid;
  front.bundle = slot.record->bundle;
  front.kind = slot.record->kind;
  front.app = slot.record->app;
  front.window = slot.record->window;
  front.text = slot.record->text;
}

std::optional<FrontText> read_foreground(Accessibility& desktop, ExtSlot& slot, const SteadyClock& now,
                                         int64_t own_pid, ReaderMemory* memory) {
  std::optional<FrontText> front = read_window(desktop, now, own_pid, memory);
  if (front) substitute_companion_record(*front, slot, now);
  return front;
}

void run_reader_cycle(ReaderState& state, ReaderDeps& deps) {
  deps.sleep(kReaderPause);
  if (state.first_cycle) {
    state.first_cycle = false;
    deps.shell.emit("ax-status", Json(true));
  }
  if (!deps.live.load()) return;

  std::optional<FrontText> front = deps.read_window ? deps.read_window() : std::nullopt;
  if (!front) return;
  substitute_companion_record(*front, deps.slot, deps.now);

  const std::string_view trimmed = trim_unicode_white_space(front->text);
  if (count_words(trimmed) < kSendMinWords) return;
  const uint64_t hash = front_text_hash(trimmed);
  if (hash == state.last_hash) return;
  deps.shell.emit("front-text", front_text_json(*front));
  state.last_hash = hash;
}

Status start_reader(Shell& shell, std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot,
                    std::function<WindowReader()> make_window_reader) {
  if (!live || !make_window_reader) return make_error("the reader needs the live switch and a window reader");
  // Without a companion slot there is no record to send; an empty slot of its own says just that.
  if (!slot) slot = std::make_shared<ExtSlot>();
  spawn_thread_or_die([&shell, live = std::move(live), slot = std::move(slot),
                       make_window_reader = std::move(make_window_reader)] {
    ReaderDeps deps{shell, *live, *slot, make_window_reader(), [] { return std::chrono::steady_clock::now(); },
                    [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); }};
    ReaderState state;
    for (;;) run_reader_cycle(state, deps);
  });
  return Ok{};
}

}  // namespace brivel
