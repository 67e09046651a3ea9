#include "lib/setup.h"

namespace brivel {

Status app_setup(States& states, const SetupSteps& steps) {
  const std::filesystem::path data_folder = steps.resolve_data_folder();
  if (steps.remove_stale_temporaries) steps.remove_stale_temporaries(data_folder);
  std::string code = steps.load_pairing_code(data_folder);
  states.ext_token = ExtToken{code};
  states.feedback_store = FeedbackStore{data_folder};
  states.lm = steps.create_lm_state(data_folder);

  std::shared_ptr<ExtSlot> slot = steps.create_ext_slot();
  if (auto started = steps.start_listener(code, slot); !started) return started;
  if (auto tray = steps.build_tray(); !tray) return tray;
  // Only once start-up can no longer fail: a process that ends here leaves the switch as it was.
  if (steps.turn_on_accessibility) steps.turn_on_accessibility();
  if (auto started = steps.start_reader(states.live, slot); !started) return started;
  return Ok{};
}

}  // namespace brivel
