/*
 * Scores text with local language models. A gate read under the status lock decides whether to run
 * at all and whether the careful pass applies. A cached result for the same text hash and careful
 * flag is returned as it is. Otherwise the main model is loaded once and kept in state, the tokens
 * are evaluated, and per-token log likelihoods are mapped to UTF-16 offsets; when careful is on, a
 * base and instruct model pair adds a bino value. The result becomes JSON on the worker pool, and
 * the reply is sent even when the pool refuses the job or the job throws.
 */
#include "lm/lm_score.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "lm/catalog.h"
#include "lm/model_eval.h"
#include "lm/text_hash.h"
#include "lm/token_stats.h"
#include "lm/worker_pool.h"

namespace brivel {

namespace {

// run means the main model is switched on and its file is present; careful also needs its own
// switch and both careful files.
struct Gate {
  bool run = false;
  bool careful = false;
};

// Reads the switches and the file checks under status_mutex so that both flags come from one
// snapshot; a missing or disabled main model gives run false.
Gate read_gate(LmState& state) {
  std::lock_guard lock(state.status_mutex);
  if (!state.status.model_enabled || !model_present(state.models_dir, kMainModel)) return {};
  const bool careful = state.status.careful_enabled && model_present(state.models_dir, kCarefulBaseModel) &&
                       model_present(state.models_dir, kCarefulInstructModel);
  return {true, careful};
}

// Loads the main model on first use under its mutex, then returns a copy of the handle kept in
// state.
Result<ModelHandle> obtain_main_model(LmState& state) {
  ModelHandle model;
  bool loaded_here = false;
  {
    std::lock_guard lock(state.main_model_mutex);
    if (!state.main_model) {
      auto loaded = load_model(model_path(state.models_dir, kMainModel));
      // A failed load leaves state.main_model empty, so the next run tries again.
      if (!loaded) return loaded.error();
      state.main_model = std::move(loaded).value();
      loaded_here = true;
    }
    model = state.main_model;
  }
  // The switch may have gone off since the gate, after the setter found nothing to release: then
  // the model is not kept, and is freed when this run gives it back. status comes before
  // main_model in the lock order, so it is read once main_model is let go.
  if (loaded_here) {
    std::lock_guard status_lock(state.status_mutex);
    if (!state.status.model_enabled) release_main_model(state);
  }
  return model;
}

// Loads both files the first time; a pair that does not load completely is not kept (a base model
// already loaded is freed again when this returns).
Result<CarefulPair> obtain_careful_pair(LmState& state) {
  std::lock_guard lock(state.careful_models_mutex);
  // Later runs return the kept pair without touching the files.
  if (state.careful_models) return *state.careful_models;
  auto base = load_model(model_path(state.models_dir, kCarefulBaseModel));
  if (!base) return base.error();
  auto instruct = load_model(model_path(state.models_dir, kCarefulInstructModel));
  // Returning here drops the base model that was already loaded.
  if (!instruct) return instruct.error();
  CarefulPair pair{std::move(base).value(), std::move(instruct).value()};
  // The switch may have gone off since the gate, after the setter found nothing to release: keep
  // the pair only while it is on, so that it is freed when this run gives it back.
  bool still_on = false;
  {
    std::lock_guard status_lock(state.status_mutex);
    still_on = state.status.careful_enabled;
  }
  if (still_on) state.careful_models = pair;
  return pair;
}

// The targets are the tokens each logits row predicts: ids[1..count), one fewer than count. An id
// outside [0, row_size) throws instead of reading past a row; for example, id 32000 throws with
// row_size 32000.
std::vector<std::int32_t> checked_targets(std::span<const std::int32_t> ids, std::size_t count, std::size_t row_size) {
  std::vector<std::int32_t> targets(ids.begin() + 1, ids.begin() + static_cast<std::ptrdiff_t>(count));
  for (std::int32_t id : targets) {
    if (id < 0 || static_cast<std::size_t>(id) >= row_size) {
      throw InternalFault("token id " + std::to_string(id) + " outside a logits row of " + std::to_string(row_size));
    }
  }
  return targets;
}

}  // namespace

// Texts under kMinTokens tokens are rejected, and longer ones are cut to kMaxTokens before
// evaluation, so the offsets cover only the scored prefix.
Result<LmScore> evaluate_main_model(const llama_model& model, std::string_view text) {
  const llama_vocab& vocab = model_vocab(model);
  std::vector<std::int32_t> ids = tokenize_text(vocab, text);
  if (ids.size() < kMinTokens) return make_error("too short");
  if (ids.size() > kMaxTokens) ids.resize(kMaxTokens);
  const std::vector<ByteSpan> spans = token_byte_spans(vocab, ids);

  auto context = eval_tokens(model, ids);
  if (!context) return context.error();
  const std::size_t row_size = vocab_size(vocab);
  // Row i predicts token i+1, so n tokens give n-1 rows and n-1 targets.
  const std::vector<const float*> rows = logits_rows(*context.value(), ids.size() - 1);
  const std::vector<std::int32_t> targets = checked_targets(ids, ids.size(), row_size);
  MainStats stats = main_model_stats(rows, targets, row_size, decode_thread_count());
  // The context is released once the stats are taken, because the rest needs only the spans and
  // the stats.
  context.value().reset();

  LmScore score;
  score.ll = stats.ll;
  score.fd = stats.fd;
  score.n = stats.n;
  score.tokens.reserve(targets.size());
  // Byte offsets from the token spans become UTF-16 positions. Stats entry k belongs to ids[k+1],
  // hence spans[k+1].
  Utf16Counter units(text);
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const ByteSpan& span = spans[k + 1];
    const std::uint64_t s = units.position(span.start);
    const std::uint64_t e = units.position(span.end);
    score.tokens.push_back({s, e, stats.token_ll[k]});
  }
  return score;
}

// Both models must tokenize the first count tokens identically so that the same ids feed both;
// otherwise an error is returned.
Result<float> compute_bino(const llama_model& base, const llama_model& instruct, std::string_view text) {
  const llama_vocab& base_vocab = model_vocab(base);
  const llama_vocab& instruct_vocab = model_vocab(instruct);
  const std::vector<std::int32_t> a = tokenize_text(base_vocab, text);
  if (a.size() < kMinTokens) return make_error("too short");
  const std::size_t count = std::min(a.size(), kMaxTokens);
  const std::vector<std::int32_t> b = tokenize_text(instruct_vocab, text);
  if (b.size() < count || !std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(count), b.begin())) {
    return make_error("tokenizers differ");
  }
  const std::span<const std::int32_t> ids(a.data(), count);

  auto base_context = eval_tokens(base, ids);
  if (!base_context) return base_context.error();
  auto instruct_context = eval_tokens(instruct, ids);
  if (!instruct_context) return instruct_context.error();

  // Logits are compared only over the smaller vocabulary, so the targets must also fit within it.
  const std::size_t common = std::min(vocab_size(base_vocab), vocab_size(instruct_vocab));
  if (common == 0) throw InternalFault("empty logits row");
  const auto base_rows = logits_rows(*base_context.value(), count - 1);
  const auto instruct_rows = logits_rows(*instruct_context.value(), count - 1);
  const auto targets = checked_targets(ids, count, common);
  auto score = two_model_score(base_rows, instruct_rows, targets, common, decode_thread_count());
  instruct_context.value().reset();
  base_context.value().reset();
  return score;
}

// A closed gate returns an empty optional, not an error. The last_score lock is held for the whole
// run, so scoring runs one at a time, and a second request for the same text waits and then hits
// the cache.
Result<std::optional<LmScore>> score_text_task(LmState& state, std::string_view text, const ScoreRunHooks& hooks) {
  const Gate gate = read_gate(state);
  if (!gate.run) return std::optional<LmScore>();
  const std::uint64_t hash = text_hash(text);

  std::lock_guard cache_lock(state.last_score_mutex);
  // The cache matches on both the hash and the careful flag, so turning careful on forces a new
  // score.
  if (state.last_score && state.last_score->text_hash == hash && state.last_score->careful == gate.careful) {
    return std::optional<LmScore>(state.last_score->score);
  }

  if (hooks.before_main_model) hooks.before_main_model();
  auto main_model = obtain_main_model(state);
  if (!main_model) return main_model.error();

  const auto started = std::chrono::steady_clock::now();
  auto score = evaluate_main_model(*main_model.value(), text);
  // Errors leave the cache unchanged.
  if (!score) return score.error();

  if (gate.careful) {
    if (hooks.before_careful_pair) hooks.before_careful_pair();
    auto pair = obtain_careful_pair(state);
    if (!pair) return pair.error();
    auto bino = compute_bino(*pair->base, *pair->instruct, text);
    // A failed bino leaves bino unset instead of failing the score, while a failure to load the
    // pair does fail it.
    if (bino) score->bino = *bino;
  }

  // Timing starts after the main model is obtained, so ms includes loading and scoring the careful
  // pair but not loading the main model.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  score->ms = elapsed.count() > 0
                  ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
                  : 0;

  ScoreCacheEntry entry{hash, gate.careful, score.value()};
  state.last_score = std::move(entry);
  return std::optional<LmScore>(std::move(score).value());
}

Json float_json(float value) {
  // Non-finite values become JSON null.
  if (!std::isfinite(value)) return nullptr;
  // The shortest decimal of the 32-bit value; as a double it prints back as that decimal.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  *end = '\0';
  return std::strtod(buffer, nullptr);
}

Json lm_score_json(const LmScore& score) {
  Json tokens = Json::array();
  for (const LmToken& token : score.tokens) {
    Json t = Json::object();
    t["s"] = token.s;
    t["e"] = token.e;
    t["ll"] = float_json(token.ll);
    tokens.push_back(std::move(t));
  }
  Json j = Json::object();
  j["ll"] = float_json(score.ll);
  j["fd"] = float_json(score.fd);
  j["n"] = score.n;
  j["ms"] = score.ms;
  j["tokens"] = std::move(tokens);
  // bino is null when it is absent or not finite.
  j["bino"] = score.bino ? float_json(*score.bino) : Json(nullptr);
  return j;
}

// Turns any exception into an error result so that a reply is always sent; a closed gate with no
// score becomes JSON null.
Result<Json> run_lm_score_job(LmState& state, std::string_view text) {
  try {
    auto result = score_text_task(state, text);
    if (!result) return result.error();
    if (!result.value()) return Json(nullptr);
    return lm_score_json(*result.value());
  } catch (const std::exception& e) {
    return make_error(std::string("lm_score job failed: ") + e.what());
  } catch (...) {
    return make_error("lm_score job failed: unknown fault");
  }
}

void lm_score_command(const CommandInputs& inputs, ReplyFn reply) {
  std::shared_ptr<LmState> state = inputs.states.lm;
  std::string text = inputs.arg.get<std::string>();
  // The reply is shared so that it can still answer when the pool refuses the job.
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  // The job keeps its own state pointer and text, so it outlives the command's inputs.
  auto queued = run_on_worker_pool([state = std::move(state), text = std::move(text), shared_reply] {
    (*shared_reply)(run_lm_score_job(*state, text));
  });
  if (!queued) (*shared_reply)(queued.error());
}

}  // namespace brivel
