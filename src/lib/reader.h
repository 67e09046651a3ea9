// The foreground-window reader: a background thread that, every 1.5 s, finds the window the user is
// looking at, reads its text through the accessibility tree and sends it to every page as
// `front-text`, only when it has 12 words or more and differs from the text sent last.
//
// The cycle is plain C++ over Accessibility (the desktop as the reader sees it), so its decisions are
// tested with a fake desktop; src/platform/atspi_desktop.h gives the real one (X11 + AT-SPI), which
// the program uses through a helper process (src/platform/atspi_reader_process.h).
//
// On AT-SPI "the focused element of the desktop" is looked for under the foreground window's element
// only (see Accessibility::focused_element), and the foreground window is X11's active window, or
// the AT-SPI frame whose state is active where X names none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/reader_walks.h"
#include "lib/result.h"
#include "lib/states.h"

namespace brivel {

class Shell;
struct ExtSlot;

// The payload of `front-text`.
struct FrontText {
  int32_t pid = 0;
  std::string bundle;  // image file name, ASCII lower-cased; empty when unreadable
  std::string kind;    // "selection", "focused", "window", "mail", or a companion record's kind
  std::string app;     // image file name without its last extension, case unchanged
  std::string window;  // window title
  std::string text;

  bool operator==(const FrontText&) const = default;
};

// Keys in the order pid, bundle, kind, app, window, text.
Json front_text_json(const FrontText& front);

// The foreground window as the desktop reports it; strings are raw bytes from outside.
struct ForegroundWindow {
  int64_t pid = 0;                        // 0 when the owner is unknown
  std::optional<std::string> image_name;  // last component of the process image path
  std::string title;
};

// The desktop, asked once per cycle and only from the reader thread.
class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Nothing when there is no foreground window.
  virtual std::optional<ForegroundWindow> foreground_window() = 0;
  // The accessible element of the window foreground_window() just gave; nullptr when unavailable
  // (also for an application that is not in the accessibility tree at all, as a browser by default).
  virtual std::unique_ptr<AxElement> window_element(const ForegroundWindow& window) = 0;
  // "The focused element of the desktop": the element with the keyboard focus; nullptr when there is
  // none or asking fails. AT-SPI has no desktop-wide question for it (the focus is a state each
  // application reports on its own elements), so it is searched under the foreground window's element
  // only, with the application's Collection interface, or where that is missing by a walk bounded like
  // the text walk (5,001 nodes, 60 levels, 800 ms). A focus inside another window is therefore never
  // seen. Of nested elements that all say "focused" (WebKitGTK marks the scroll pane, the document and
  // the text area) it is the innermost: the last in tree order.
  virtual std::unique_ptr<AxElement> focused_element(AxElement& window) = 0;
  // The focused element inside `document`, asked of the document itself: for a window whose own search
  // found none, as when a browser's page, drawn by another process, sits deeper in the window than
  // that search looks (Epiphany's, a dozen levels down). nullptr when nothing in it has the focus.
  virtual std::unique_ptr<AxElement> focused_in_document(AxElement& document) {
    (void)document;
    return nullptr;
  }
  // The element that the application showing `document` last named when its selection changed (where
  // the user's selection, or the caret, now is), with its place among its siblings; nullptr when that
  // application named none since the reader started, when the element lies outside `document` (in a
  // browser's other tab), or asking fails.
  virtual std::unique_ptr<AxElement> selection_hint(AxElement& document) {
    (void)document;
    return nullptr;
  }
  // The text blocks of `document` (paragraphs, headings, list items, fields) that are on screen, in
  // tree order, each able to give its siblings: where a selection that no announcement named is
  // looked for first, since users select what they see. None when that cannot be told.
  virtual std::vector<std::unique_ptr<AxElement>> shown_blocks(AxElement& document) {
    (void)document;
    return {};
  }
  // Whether a question of the current reading (since foreground_window()) went unanswered within its
  // time-out: the application is slow or hung, and what was read of it may not be all there is.
  virtual bool reading_cut_short() { return false; }
  // The time the current reading spent so far waiting for applications asked for the first time: a new
  // client's first questions wait while the application lists all its elements for it (a web page of
  // 3,000 paragraphs: up to seconds on a busy machine). The walks' time bound is not spent on it, so
  // a reader started after the user acted reads the focus or the selection at its first reading.
  virtual std::chrono::nanoseconds greeting_time() { return {}; }
  // The window walks of the current reading went through. A desktop that keeps what a walk learned,
  // for a walk that runs out of time to go on from in the next reading, asks afresh from here on.
  virtual void window_read_through() {}
  // Whether `element` lies under `window` now, as the application answers at this moment rather than
  // as an earlier reading learned it: Chromium takes the page of a tab the user left out of the
  // window, yet the page goes on saying it is shown. True when that cannot be told.
  virtual bool lies_in_window(AxElement& element, AxElement& window) {
    (void)element;
    (void)window;
    return true;
  }
  // What earlier readings learned of the tree no longer holds (a page left the window): a desktop that
  // keeps it asks afresh from here on.
  virtual void tree_changed() {}
  // Whether `element`, a document or anything in one, lies in the page of a browser tab out of view, as
  // the application answers now: one of the elements that hold its outermost document in the window
  // says it could be seen yet is not on screen. Firefox keeps the page of each tab under a frame and a
  // scroll pane that say so as soon as the user leaves the tab, while the page itself goes on saying it
  // is shown for a moment, and the focus may stay in it. Not the page that says only that it could be
  // seen (WebKitGTK's, scrolled down a page longer than its window): what holds that says neither.
  // False for an element in no document, and when that cannot be told.
  virtual bool in_page_out_of_view(AxElement& element) {
    (void)element;
    return false;
  }
};

inline constexpr std::chrono::nanoseconds kReaderPause = std::chrono::milliseconds(1500);
inline constexpr size_t kSelectionMinWords = 8;
inline constexpr size_t kFocusedMinBytes = 200;
inline constexpr size_t kSentMaxBytes = 40000;
inline constexpr std::chrono::seconds kCompanionMaxAge{6};
inline constexpr size_t kSendMinWords = 12;
inline constexpr size_t kTitleMaxUtf16Units = 511;

// Mail clients, matched exactly against the lower-cased bundle.
bool is_mail_app(std::string_view bundle);
// Browsers whose fresh companion record replaces the text read; ASCII case ignored.
bool is_browser_app(std::string_view bundle);

struct ProcessIdentity {
  std::string bundle;
  std::string app;
};
// Bundle and app from the image file name; both empty when the name is unknown.
ProcessIdentity identity_from_image_name(const std::optional<std::string>& image_name);

// SipHash-1-3 with both keys 0 over the text's bytes followed by one 0xFF byte.
uint64_t front_text_hash(std::string_view trimmed_text);

// What the reader keeps from one reading of the desktop to the next: the walks' time bound, and the
// last finished reading of each of the few windows read last, given again for a window whose walks
// could not finish within that bound (the bound then says when to stop, never what the window holds).
// A selection is never remembered so, since it may be gone by then: the selection of a document is
// kept as the run of siblings it was read from (SelectionRun), for the window it was read in, read on
// over the next readings while it is too long for one, given again while its ends stand and dropped
// once they do not. Elements kept here must not outlive the Accessibility that gave them.
struct ReaderMemory {
  static constexpr size_t kWindows = 8;
  std::chrono::nanoseconds walk_budget = kWalkBudget;
  std::vector<FrontText> finished;  // the most recent last
  struct KeptSelection {
    int32_t pid = 0;
    std::string bundle;
    std::string window;
    SelectionRun run;
  };
  std::optional<KeptSelection> selection;
};

// Reads the foreground window once: its identity and its text by the first attempt that yields one
// (selection, focused field, documents, whole window), cut to 40,000 bytes. A text from the window
// walks that ran out of time, or from an application that left a question unanswered, is not the
// window's text: the window's last finished reading in `memory` stands in for it, else nothing. The selection is the
// focused element's; else, in the window's documents, the one kept in `memory` while it stands, or the
// one the application last named when its selection changed or shown on screen, as a run of
// siblings (a reading that could not read the run through is not finished either, and the next goes
// on with it); else what the documents' text walks
// find on their way, and past their limits a search under its own budget (see WalkContext::selection
// and WalkContext::rest). Nothing when the cycle ends without a reading (no window, the application's
// own window, no accessible element). A browser without an accessible element is read with an empty
// text and kind "window", so that its companion record can still stand in for it.
std::optional<FrontText> read_window(Accessibility& desktop, const SteadyClock& now, int64_t own_pid,
                                     ReaderMemory* memory = nullptr);

// For a browser, a companion record under 6 s old replaces what was read, unless it is a selection.
void substitute_companion_record(FrontText& front, ExtSlot& slot, const SteadyClock& now);

// read_window, then substitute_companion_record: the reading up to the send test.
std::optional<FrontText> read_foreground(Accessibility& desktop, ExtSlot& slot, const SteadyClock& now,
                                         int64_t own_pid, ReaderMemory* memory = nullptr);

// Gives read_window's answer for the current desktop, wherever the reading runs.
using WindowReader = std::function<std::optional<FrontText>()>;

// What the thread keeps from one cycle to the next.
struct ReaderState {
  bool first_cycle = true;
  uint64_t last_hash = 0;
};

struct ReaderDeps {
  Shell& shell;  // used only to send events, from this thread
  Live& live;
  ExtSlot& slot;
  WindowReader read_window;
  SteadyClock now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};

// One cycle: the pause, `ax-status` on the first cycle, the Live test, then the reading and at most
// one `front-text`.
void run_reader_cycle(ReaderState& state, ReaderDeps& deps);

// Starts the reader thread, which never ends. The window reader is made on that thread and used only
// there. `shell` must live until the process ends (lib/process_end.h). When no thread can be started
// the process ends (lib/spawn_thread.h).
Status start_reader(Shell& shell, std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot,
                    std::function<WindowReader()> make_window_reader);

}  // namespace brivel
