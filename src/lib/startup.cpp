/*
 * Fills a SetupSteps with the real implementation of each step it sets, so the program's own
 * start-up and the test share one wiring; nothing runs here, since app_setup calls the steps
 * later. Only `shell` is held by reference, through the reader step.
 */
#include "lib/startup.h"

#include "ext/companion_listener.h"
#include "ext/ext_slot.h"
#include "ext/pairing_code.h"
#include "lib/data_folder.h"
#include "lib/stale_temporaries.h"
#include "lm/lm_state.h"
#include "platform/atspi_reader_process.h"

namespace brivel {

SetupSteps make_setup_steps(Shell& shell, std::function<Status()> build_tray,
                            std::function<void()> turn_on_accessibility) {
  SetupSteps steps;
  // Reads the environment once and passes the resolved folder through restrict_data_folder with
  // the uid from that same read, so every later step receives the folder only after that call.
  steps.resolve_data_folder = [] {
    const DataFolderEnv env = current_data_folder_env();
    auto folder = resolve_data_folder(env);
    restrict_data_folder(folder, env.uid);
    return folder;
  };
  steps.remove_stale_temporaries = remove_stale_temporaries_in;
  steps.load_pairing_code = [](const std::filesystem::path& folder) { return load_or_create_pairing_code(folder); };
  steps.create_lm_state = create_lm_state;
  steps.create_ext_slot = create_ext_slot;
  steps.start_listener = start_listener;
  steps.build_tray = std::move(build_tray);
  steps.turn_on_accessibility = std::move(turn_on_accessibility);
  // Captures `shell` by reference, so the Shell must outlive the returned steps; the test swaps
  // this step out so no desktop reader starts.
  steps.start_reader = [&shell](std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot) {
    return start_desktop_reader(shell, std::move(live), std::move(slot));
  };
  return steps;
}

}  // namespace brivel
