/*
 * Implements the model management commands over the shared LmState. Each command reads or changes
 * the status under status_mutex, the switches through set_model_enabled or set_careful_enabled,
 * and the files in the models folder, then answers the JSON built by build_lm_status. Starting a
 * download marks the slot as running and hands the work to a thread from the setup. Cancel only
 * raises a flag that the download threads read. The remove commands release the loaded models
 * first, then delete files, clear the slot's error and switch the slot off before announcing.
 */
#include "lm/model_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/os_error.h"
#include "lm/catalog.h"
#include "lm/lm_state.h"
#include "lm/settings.h"
#include "platform/shell.h"

namespace brivel {
namespace {

// Builds once, sends a copy and answers the same status.
Json announce(LmState& state, Shell* app) {
  // app may be null; then no event goes out and only the reply carries the status.
  auto status = build_lm_status(state);
  if (app) emit_lm_status(*app, status);
  return lm_status_json(status);
}

// The presence check, the running flag and the resets happen under one lock, so two calls cannot
// both start a thread for the same slot. A slot that is already running, or whose files are
// present, starts nothing and only answers the status. The careful slot is skipped only when both
// its instruct and base files are present.
Json start_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup, bool careful) {
  const int slot = careful ? kCarefulSlot : kMainSlot;
  bool start = false;
  {
    std::lock_guard lock(state->status_mutex);
    bool present = careful ? model_present(state->models_dir, setup.careful_instruct) &&
                                 model_present(state->models_dir, setup.careful_base)
                           : model_present(state->models_dir, setup.main);
    bool& running = careful ? state->status.careful_downloading : state->status.downloading;
    if (!running && !present) {
      running = true;
      // The counter and the old error are cleared before the thread exists, so the first answer
      // shows 0 downloaded and no stale error, even if the counter held 99 before.
      state->status.downloaded[slot] = 0;
      (careful ? state->status.careful_error : state->status.error).reset();
      start = true;
    }
  }
  if (start) {
    // Clearing cancel here means a cancel sent while nothing ran does not stop this new download.
    // The flag is shared by both slots.
    state->cancel = false;
    Shell* shell = &app;
    // The lambda copies the shared_ptr and the setup, so the thread keeps the state alive after
    // this call returns. The shell is captured by pointer and must outlive the thread.
    auto started = setup.start_thread([state, shell, setup, careful] {
      if (careful) {
        run_careful_download(state, *shell, setup);
      } else {
        run_main_download(state, *shell, setup);
      }
    });
    // Undoes the running flag set above and stores the reason, for example "Download failed: no
    // threads left". The slot then reads error rather than downloading.
    if (!started) {
      std::optional<std::string> failure = "Download failed: " + started.error().message;
      std::lock_guard lock(state->status_mutex);
      (careful ? state->status.careful_downloading : state->status.downloading) = false;
      (careful ? state->status.careful_error : state->status.error) = std::move(failure);
    }
  }
  // Built after the lock is released, so a thread that started may already have moved the counter.
  return lm_status_json(build_lm_status(*state));
}

// The result of unlink is ignored, so a file that does not exist is not a failure.
void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace

Json start_main_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup) {
  return start_download(state, app, setup, false);
}

Json start_careful_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup) {
  return start_download(state, app, setup, true);
}

Result<Json> cmd_lm_status(const CommandInputs& in) { return lm_status_json(build_lm_status(*in.states.lm)); }

Result<Json> cmd_lm_cancel(const CommandInputs& in) {
  // Returns null at once. Running threads notice the flag on their own; with none running, the
  // flag stays set until the next start clears it.
  in.states.lm->cancel = true;
  return Json(nullptr);
}

// The empty braces pass the default setup, which the header states is what the commands use.
Result<Json> cmd_lm_download(const CommandInputs& in) { return start_main_download(in.states.lm, *in.app, {}); }

Result<Json> cmd_lm_download_careful(const CommandInputs& in) {
  return start_careful_download(in.states.lm, *in.app, {});
}

Result<Json> cmd_lm_set_enabled(const CommandInputs& in) {
  auto& state = *in.states.lm;
  // A failed settings write returns its error before announce, so no event is sent.
  if (auto set = set_model_enabled(state, in.arg.get<bool>()); !set) return set.error();
  return announce(state, in.app);
}

Result<Json> cmd_lm_set_careful(const CommandInputs& in) {
  auto& state = *in.states.lm;
  if (auto set = set_careful_enabled(state, in.arg.get<bool>()); !set) return set.error();
  return announce(state, in.app);
}

Result<Json> cmd_lm_remove(const CommandInputs& in) {
  auto& state = *in.states.lm;
  // Release runs before any file is touched; the tests show it waits while a model load holds the
  // main model lock.
  release_main_model(state);
  // Unlinking works on Linux even while a scoring run has the file mapped; the mapping lives on.
  const auto file = model_path(state.models_dir, kMainModel);
  struct stat info;
  // A failing stat means there is no file, which is not an error. Only a file that exists but
  // cannot be unlinked fails the command, such as a directory under that name giving "Is a
  // directory". In that case the partial file, the error and the switch are left as they were.
  if (::stat(file.c_str(), &info) == 0 && ::unlink(file.c_str()) != 0) return make_error(os_error_text(errno));
  remove_quietly(partial_path(state.models_dir, kMainModel));
  {
    std::lock_guard lock(state.status_mutex);
    state.status.error.reset();
  }
  // By this point the files are already gone, so a failed settings write reports the error with
  // the files removed and no event.
  if (auto set = set_model_enabled(state, false); !set) return set.error();
  return announce(state, in.app);
}

Result<Json> cmd_lm_remove_careful(const CommandInputs& in) {
  auto& state = *in.states.lm;
  release_careful_models(state);
  // Both pair files and their partial files are removed quietly, so any subset of them may be
  // present.
  for (const auto* entry : {&kCarefulBaseModel, &kCarefulInstructModel}) {
    remove_quietly(model_path(state.models_dir, *entry));
    remove_quietly(partial_path(state.models_dir, *entry));
  }
  {
    std::lock_guard lock(state.status_mutex);
    state.status.careful_error.reset();
  }
  if (auto set = set_careful_enabled(state, false); !set) return set.error();
  return announce(state, in.app);
}

}  // namespace brivel
