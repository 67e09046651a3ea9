/*
 * Looks up a command by name in a fixed table and runs it: invoke_handler checks that the state
 * the command names is registered, pulls and type-checks its single argument from the args object,
 * then calls either its synchronous body, whose result or exception becomes the reply, or its
 * asynchronous body, which is handed the reply to answer itself. dispatch_command adds the
 * not-found reply for unknown names.
 */
#include "lib/dispatcher.h"

#include <array>

#include "ext/pairing_code.h"
#include "lib/feedback_commands.h"
#include "lib/json_decode.h"
#include "lib/samples_decode.h"
#include "lib/shell_commands.h"
#include "lib/tray.h"
#include "lib/windows.h"
#include "lm/model_commands.h"
#include "lm/lm_score.h"

namespace brivel {
namespace {

// Names the state in the missing-state message; None, Live and ExtToken all read as state.
std::string_view state_key(StateKind kind) {
  switch (kind) {
    case StateKind::Lm: return "lm";
    case StateKind::Feedback: return "d";
    default: return "state";
  }
}

bool state_present(StateKind kind, const States& states) {
  switch (kind) {
    case StateKind::None: return true;
    case StateKind::Live: return states.live != nullptr;
    case StateKind::ExtToken: return states.ext_token.has_value();
    case StateKind::Lm: return states.lm != nullptr;
    case StateKind::Feedback: return states.feedback_store.has_value();
  }
  return false;
}

using S = StateKind;

// Columns: name, takes_app, state, argument key, argument check, body, async body. Every row sets
// exactly one of body and async body and gives a check whenever it names an argument key, since
// invoke_handler calls these without testing for null; the array size must match the row count.
const std::array<CommandSpec, 21> kCommands{{
    {"set_live", false, S::Live, "on", check_bool, cmd_set_live, nullptr},
    {"set_band", true, S::None, "band", check_string, cmd_set_band, nullptr},
    {"ext_info", false, S::ExtToken, "", nullptr, cmd_ext_info, nullptr},
    {"lm_score", false, S::Lm, "text", check_string, nullptr, lm_score_command},
    {"lm_status", false, S::Lm, "", nullptr, cmd_lm_status, nullptr},
    {"lm_cancel", false, S::Lm, "", nullptr, cmd_lm_cancel, nullptr},
    {"lm_remove", true, S::Lm, "", nullptr, cmd_lm_remove, nullptr},
    {"ax_trusted", false, S::None, "", nullptr, cmd_ax_trusted, nullptr},
    {"lm_download", true, S::Lm, "", nullptr, cmd_lm_download, nullptr},
    {"feedback_get", false, S::Feedback, "id", check_string, cmd_feedback_get, nullptr},
    {"toggle_gauge", true, S::None, "", nullptr, cmd_toggle_gauge, nullptr},
    {"feedback_save", false, S::Feedback, "sample", check_sample, nullptr, cmd_feedback_save},
    {"feedback_list", false, S::Feedback, "", nullptr, cmd_feedback_list, nullptr},
    {"lm_set_enabled", true, S::Lm, "on", check_bool, cmd_lm_set_enabled, nullptr},
    {"lm_set_careful", true, S::Lm, "on", check_bool, cmd_lm_set_careful, nullptr},
    {"feedback_delete", false, S::Feedback, "id", check_string, nullptr, cmd_feedback_delete},
    {"feedback_reveal", false, S::Feedback, "", nullptr, cmd_feedback_reveal, nullptr},
    {"open_ax_settings", false, S::None, "", nullptr, cmd_open_ax_settings, nullptr},
    {"lm_remove_careful", true, S::Lm, "", nullptr, cmd_lm_remove_careful, nullptr},
    {"feedback_delete_all", false, S::Feedback, "", nullptr, nullptr, cmd_feedback_delete_all},
    {"lm_download_careful", true, S::Lm, "", nullptr, cmd_lm_download_careful, nullptr},
}};

// The argument given to commands that take none; it lives for the whole program, so the reference
// in CommandInputs stays valid.
const Json kNull = nullptr;

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::optional<std::string> check_bool(const Json& value) {
  if (auto decoded = decode_bool(value); !decoded) return decoded.error().message;
  return std::nullopt;
}

std::optional<std::string> check_string(const Json& value) {
  if (auto decoded = decode_string(value); !decoded) return decoded.error().message;
  return std::nullopt;
}

bool invoke_handler(std::string_view name, const Json& args, Shell* app, States& states, const ReplyFn& reply) {
  const CommandSpec* spec = nullptr;
  // Linear search; the first row with the name wins.
  for (const auto& candidate : kCommands) {
    if (candidate.name == name) {
      spec = &candidate;
      break;
    }
  }
  if (spec == nullptr) return false;

  // A known name with its state missing still counts as handled, so the caller does not also reply
  // not found.
  if (!state_present(spec->state, states)) {
    reply(make_error("state not managed for field `" + std::string(state_key(spec->state)) + "` on command `" +
                     std::string(name) + "`. The state must be registered before this command is used."));
    return true;
  }

  const Json* arg = &kNull;
  if (!spec->arg_key.empty()) {
    const std::string key(spec->arg_key);
    auto invalid = [&](const std::string& reason) {
      reply(make_error("invalid args `" + key + "` for command `" + std::string(name) + "`: " + reason));
    };
    if (!args.is_object() || !args.contains(key)) {
      // set_live with {} replies: invalid args `on` for command `set_live`: command set_live
      // missing required key on.
      invalid("command " + std::string(name) + " missing required key " + key);
      return true;
    }
    // at cannot throw here because contains was checked.
    arg = &args.at(key);
    if (auto reason = spec->arg_check(*arg)) {
      invalid(*reason);
      return true;
    }
  }

  // Commands not marked takes_app get a null app.
  CommandInputs inputs{spec->takes_app ? app : nullptr, states, *arg};
  if (spec->async_body != nullptr) {
    // The async body owns the reply and may answer after this returns.
    spec->async_body(inputs, reply);
    return true;
  }
  // A body that throws is a fault in that command; answer it rather than take the page down.
  try {
    reply(spec->body(inputs));
  } catch (const std::exception& e) {
    reply(make_error(std::string("internal error: ") + e.what()));
  }
  return true;
}

void dispatch_command(std::string_view name, const Json& args, Shell* app, States& states, const ReplyFn& reply) {
  if (!invoke_handler(name, args, app, states, reply)) reply(make_error(not_found_text(name)));
}

}  // namespace brivel
