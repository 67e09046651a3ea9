// How the process ends after Quit, and the rules every thread of the program keeps for it.
//
// The program's threads are never stopped or joined: the companion listener and the foreground-
// window reader (started by the setup step, lib/spawn_thread.h), the download threads and their
// hashing and writing helpers (lm/download.h), the scoring worker pool with the model library's
// own decode threads (lm/worker_pool.h), and the samples queue's worker while writes wait for
// another instance's samples lock (lib/feedback_commands.h). A decode cannot be interrupted and a
// download may sit in a read, so waiting for them could hold Quit up for as long as they take.
// Instead, once the event loop has ended nothing is destroyed at all:
//
// 1. When the event loop returns, the main thread sets the desktop's accessibility switch back when
//    the program turned it on (platform/accessibility_switch.h) and calls end_process: no window,
//    web view, tray, state or static object is destroyed, so a thread that is still inside the
//    model library, sending an event through the shell or writing a file finds everything it uses
//    in place until the moment the process is gone.
// 2. end_process flushes what others must still receive (the shell flushes the D-Bus reply to the
//    Quit click before its run() returns) and ends every thread at once with _exit: no destructor
//    and no atexit handler runs.
// 3. No thread ever calls exit() or returns from main, and no thread owns state that a partial write
//    would damage beyond what the next start handles: the samples file is written on the main
//    thread, or by the samples queue's worker while another instance held its lock; an append cut off
//    there was never answered and the next append cuts it away, a rewrite is replaced by a rename
//    (lib/samples.h); the settings file, which a download thread
//    also writes after a download, is replaced by a rename, so a write cut off leaves the old
//    settings or the new ones (lm/settings.h); a download left half-way is a ".part" file, which the
//    next download replaces.
// 4. Helper processes end without being waited for: the reader's AT-SPI helper is killed by the
//    kernel when this process ends, in whatever state it is (platform/atspi_reader_process.h); the web
//    views' processes end by themselves when their connection to this process closes.
#pragma once

namespace brivel {

// Ends the process with `code` without running destructors (see the rules above).
[[noreturn]] void end_process(int code);

}  // namespace brivel
