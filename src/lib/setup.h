// The setup step: runs once on the main thread when the event loop is ready, and creates the shared
// states, starts the background threads and builds the tray, in a fixed order that other modules
// rely on (states exist before any thread starts or the tray can be clicked).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "lib/result.h"
#include "lib/states.h"

namespace brivel {

struct ExtSlot;  // src/ext: the companion's last page record

// Each step as a seam, so the order can be checked without threads or a display.
struct SetupSteps {
  std::function<std::filesystem::path()> resolve_data_folder;
  // Removes what killed writes of earlier runs left in the data folder. Optional.
  std::function<void(const std::filesystem::path& data_folder)> remove_stale_temporaries;
  std::function<std::string(const std::filesystem::path& data_folder)> load_pairing_code;
  // Reads settings.json from the data folder and creates the local-model state over its "models".
  std::function<std::shared_ptr<LmState>(const std::filesystem::path& data_folder)> create_lm_state;
  std::function<std::shared_ptr<ExtSlot>()> create_ext_slot;
  std::function<Status(const std::string& code, std::shared_ptr<ExtSlot> slot)> start_listener;
  std::function<Status()> build_tray;
  // Asks the desktop to expose applications' text (its accessibility switch); returns at once.
  // Optional.
  std::function<void()> turn_on_accessibility;
  std::function<Status(std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot)> start_reader;
};

// Registers ExtToken, FeedbackStore and LmState in `states` (Live is registered by the entry).
// A failure of the tray or a thread ends the step with its error; the caller ends the process.
Status app_setup(States& states, const SetupSteps& steps);

}  // namespace brivel
