// The setup steps of the real program. Steps that belong to modules still to come are named
// default seams here; each is replaced by that module's function in make_setup_steps.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/setup.h"
#include "platform/shell.h"

namespace brivel {

// `build_tray` builds the tray menu and icon on `shell` (platform code).
SetupSteps make_setup_steps(Shell& shell, std::function<Status()> build_tray);

std::shared_ptr<ExtSlot> default_create_ext_slot();
Status default_start_listener(const std::string& code, std::shared_ptr<ExtSlot> slot);
Status default_start_reader(Shell& shell, std::shared_ptr<Live> live, std::shared_ptr<ExtSlot> slot);

}  // namespace brivel
