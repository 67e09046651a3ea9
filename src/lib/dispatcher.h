// The command dispatcher: selects a command by name, fetches its shared state and argument, runs
// it and answers the call exactly once, with one JSON value or one line of text.
//
// Runs on the main thread. Every body answers before dispatch returns except lm_score, and the
// feedback writes while another instance holds the samples lock: their reply comes later, possibly
// from another thread (ReplyFn must be safe to call from any thread).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"
#include "lib/states.h"
#include "platform/shell.h"

namespace brivel {

using ReplyFn = std::function<void(Result<Json>)>;

// What a command body receives once decoding succeeded: the application handle (commands that take
// it), the registered states (the one it names is known to be present) and its argument value
// (already checked to be of the right type; null when the command takes none).
struct CommandInputs {
  Shell* app;
  States& states;
  const Json& arg;
};

enum class StateKind { None, Live, ExtToken, Lm, Feedback };

// Checks an argument value; returns the JSON reader's reason when it does not decode.
using ArgCheck = std::optional<std::string> (*)(const Json& value);

struct CommandSpec {
  std::string_view name;
  bool takes_app = false;
  StateKind state = StateKind::None;
  std::string_view arg_key;  // empty: no argument
  ArgCheck arg_check = nullptr;
  Result<Json> (*body)(const CommandInputs&) = nullptr;
  void (*async_body)(const CommandInputs&, ReplyFn) = nullptr;
};

// The 21 commands, in table order.
std::span<const CommandSpec> command_table();

// Runs the call and replies once. Returns false (without replying) when the name is not a
// command, so the caller answers with not_found_text.
bool invoke_handler(std::string_view name, const Json& args, Shell* app, States& states, const ReplyFn& reply);

// Convenience for callers and tests: replies with the not-found text for unknown names.
void dispatch_command(std::string_view name, const Json& args, Shell* app, States& states, const ReplyFn& reply);

std::string not_found_text(std::string_view name);

// Argument checks shared by command tables.
std::optional<std::string> check_bool(const Json& value);
std::optional<std::string> check_string(const Json& value);

}  // namespace brivel
