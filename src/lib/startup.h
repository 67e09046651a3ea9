// The setup steps of the real program, in the order app_setup runs them.
#pragma once

#include <functional>

#include "lib/setup.h"
#include "platform/shell.h"

namespace brivel {

// `build_tray` builds the tray menu and icon on `shell`, and `turn_on_accessibility` turns on the
// desktop's accessibility switch (both platform code).
SetupSteps make_setup_steps(Shell& shell, std::function<Status()> build_tray,
                            std::function<void()> turn_on_accessibility = {});

}  // namespace brivel
