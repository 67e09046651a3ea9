// lm_score: the core's half of the local-model check. Scores a text with the main model (and the
// careful pair when it is switched on and present), keeps the last result in a one-entry cache.
//
// Runs off the main thread on a small worker pool. Calls run one at a time: each holds the cache
// lock for its whole run, so a second call for the same text waits and is answered from the cache.
// Every failure is one line of text and changes nothing shared.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "lib/json.h"
#include "lib/result.h"
#include "lm/lm_state.h"

struct llama_model;

namespace brivel {

// A seam for tests to act at a fixed point of a run (switch something off mid-run).
struct ScoreRunHooks {
  std::function<void()> before_main_model;    // after the gate and the cache lookup
  std::function<void()> before_careful_pair;  // after the main model's evaluation
};

// The whole run: gate, cache, models, evaluation, careful check. nullopt when the main model is
// switched off or its file is not present. May throw InternalFault (or bad_alloc); callers on a
// worker turn that into a failure reply.
Result<std::optional<LmScore>> score_text_task(LmState& state, std::string_view text,
                                               const ScoreRunHooks& hooks = {});

// The main model's part of a run: tokens (at least 8, at most the first 1024), spans, one decode
// and the statistics. Errors: "too short", "ctx: ...", "decode: ...". ms and bino are left 0/absent.
Result<LmScore> evaluate_main_model(const llama_model& model, std::string_view text);

// The careful pair's two-model score over the text. Errors: "too short", "tokenizers differ",
// "degenerate", "ctx: ...", "decode: ...".
Result<float> compute_bino(const llama_model& base, const llama_model& instruct, std::string_view text);

// score_text_task with faults turned into a failure: null, the LmScore's JSON, or one line.
Result<Json> run_lm_score_job(LmState& state, std::string_view text);

// JSON form: keys ll, fd, n, ms, tokens [{s, e, ll}], bino. Floats as the shortest decimal that
// reads back as the same 32-bit value; non-finite floats and an absent bino as null.
Json lm_score_json(const LmScore& score);
Json float_json(float value);

// The dispatcher's body: hands the text and the state to the worker pool and replies from there.
void lm_score_command(const CommandInputs& inputs, ReplyFn reply);

}  // namespace brivel
