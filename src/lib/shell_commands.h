// The shell's own small commands.
#pragma once

#include "lib/dispatcher.h"

namespace brivel {

inline constexpr int kCompanionPort = 47613;

Result<Json> cmd_set_live(const CommandInputs& in);          // {on} -> null
Result<Json> cmd_ax_trusted(const CommandInputs& in);        // -> true
Result<Json> cmd_open_ax_settings(const CommandInputs& in);  // -> null, does nothing
Result<Json> cmd_ext_info(const CommandInputs& in);          // -> {port, token}

}  // namespace brivel
