// The model management commands: status, download, cancel, switch on or off, remove. They run on
// the main thread, one at a time; downloads run on threads of their own (lm/download.h).
//
// Every command except lm_cancel answers with the LmStatus JSON; lm_cancel answers null. The
// switch and remove commands send lm-status after a success and fail with the I/O error's text.
#pragma once

#include <memory>

#include "lib/dispatcher.h"
#include "lm/download.h"

namespace brivel {

Result<Json> cmd_lm_status(const CommandInputs& in);
Result<Json> cmd_lm_cancel(const CommandInputs& in);
Result<Json> cmd_lm_download(const CommandInputs& in);
Result<Json> cmd_lm_download_careful(const CommandInputs& in);
Result<Json> cmd_lm_set_enabled(const CommandInputs& in);  // {on}
Result<Json> cmd_lm_set_careful(const CommandInputs& in);  // {on}
Result<Json> cmd_lm_remove(const CommandInputs& in);
Result<Json> cmd_lm_remove_careful(const CommandInputs& in);

// The download commands' work with the setup given (the commands pass the defaults). Starts the
// slot's thread unless it runs already or its files are present; answers the status after.
// When the thread cannot be started the running flag is cleared again and the reason stored as
// the slot's error, so the status never shows a download that does not exist.
Json start_main_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup);
Json start_careful_download(const std::shared_ptr<LmState>& state, Shell& app, const DownloadSetup& setup);

}  // namespace brivel
