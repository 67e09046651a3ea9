#include "lib/shell_commands.h"

namespace brivel {

Result<Json> cmd_set_live(const CommandInputs& in) {
  in.states.live->store(in.arg.get<bool>(), std::memory_order_relaxed);
  return Json(nullptr);
}

Result<Json> cmd_ax_trusted(const CommandInputs&) { return Json(true); }

// Reading other windows needs no permission here; the banner's button has nothing to open.
Result<Json> cmd_open_ax_settings(const CommandInputs&) { return Json(nullptr); }

Result<Json> cmd_ext_info(const CommandInputs& in) {
  Json reply = Json::object();
  reply["port"] = kCompanionPort;
  reply["token"] = in.states.ext_token->code;
  return reply;
}

}  // namespace brivel
