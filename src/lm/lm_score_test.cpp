/*
 * Exercises score_text_task and its wrappers against real model files linked into a temporary data
 * folder. Each Scoring test builds a fresh LmState, links or damages model files, sets the
 * switches directly in the status fields, then checks the result together with what the state
 * keeps: the cached entry and the loaded handles. The statistics tests rebuild ll, fd and bino
 * from raw logits with plain loops and demand bit-identical floats. Hook tests switch models off
 * mid-run, and the command test goes through dispatch_command and a promise to see the reply
 * arrive from a worker thread.
 */
#include "lm/lm_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <thread>

#include "lm/catalog.h"
#include "lm/model_eval.h"
#include "lm/settings.h"
#include "lm/test_folder.h"
#include "lm/text_hash.h"

namespace brivel {
namespace {

// Folder holding main.gguf, base.gguf, instruct.gguf and other-vocab.gguf, the targets of the
// links below.
const std::filesystem::path kModels = BRIVEL_TEST_MODELS;
// The results do not depend on the thread count (see the statistics tests); two threads keep the
// decodes quick when the tests share the machine.
const bool kTwoThreads = (override_decode_thread_count_for_testing(2), true);
// One token short of the minimum of 8, so it must fail with "too short".
constexpr std::string_view kSevenTokens = "one two three four five six seven";
// Exactly the minimum: 8 tokens give n = 7, since the first token is never scored.
constexpr std::string_view kEightTokens = "one two three four five six seven eight";
// Mixes CR LF with multibyte characters so that UTF-16 span offsets differ from byte offsets.
const std::string kProse =
    "The committee met on Tuesday to review the budget.\r\nMembers agreed that caf\xC3\xA9 costs were too high, "
    "and a flamingo \xF0\x9F\xA6\xA9 appeared on the agenda by mistake.";

// Compares bit patterns, so 0 and -0 count as different and equal NaNs match, which == would not
// give.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::uint64_t utf16_length(std::string_view text) {
  Utf16Counter counter(text);
  return counter.position(text.size());
}

// A data folder whose models folder links to the build's test model files.
class Scoring : public ::testing::Test {
 protected:
  void SetUp() override { state = create_lm_state(tmp.path()); }

  // The old link or file is removed first because create_symlink fails on an existing path; this
  // lets a test relink one entry after all_models.
  void link(const ModelFile& entry, const char* test_model) {
    std::filesystem::create_directories(state->models_dir);
    std::filesystem::remove(model_path(state->models_dir, entry));
    std::filesystem::create_symlink(kModels / test_model, model_path(state->models_dir, entry));
  }
  // Leaves a file of exactly the catalog size, unlike the one-byte-short file in the gate test,
  // which counts as absent; loading it gives the "load: null result" error.
  void damage(const ModelFile& entry) {
    std::filesystem::remove(model_path(state->models_dir, entry));
    testing::make_sized_file(model_path(state->models_dir, entry), entry.size);
  }
  // Writes the fields directly instead of calling the setters, so no loaded handle is released;
  // this is done only while no run is in progress.
  void switches(bool main, bool careful) {
    state->status.model_enabled = main;
    state->status.careful_enabled = careful;
  }
  void all_models(bool careful_on) {
    link(kMainModel, "main.gguf");
    link(kCarefulBaseModel, "base.gguf");
    link(kCarefulInstructModel, "instruct.gguf");
    switches(true, careful_on);
  }
  // On an error or a null result it records a failure and returns a default LmScore, so the test
  // goes on.
  LmScore score_ok(std::string_view text) {
    auto result = score_text_task(*state, text);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    if (!result || !*result) {
      ADD_FAILURE() << "no score";
      return {};
    }
    return **result;
  }
  // A success yields "(no error)" so that EXPECT_EQ prints a readable mismatch.
  std::string score_error(std::string_view text) {
    auto result = score_text_task(*state, text);
    return result ? "(no error)" : result.error().message;
  }

  testing::TempFolder tmp;
  std::shared_ptr<LmState> state;
};

// An off switch and a file one byte short both give a null score, with nothing cached and no model
// loaded.
TEST_F(Scoring, GateAnswersNullWhenOffOrAbsent) {
  link(kMainModel, "main.gguf");
  switches(false, false);
  auto off = score_text_task(*state, kProse);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());

  switches(true, false);
  std::filesystem::remove(model_path(state->models_dir, kMainModel));
  testing::make_sized_file(model_path(state->models_dir, kMainModel), kMainModel.size - 1);
  auto short_file = score_text_task(*state, kProse);
  ASSERT_TRUE(short_file);
  EXPECT_FALSE(short_file->has_value());
  EXPECT_FALSE(state->last_score.has_value());
  EXPECT_EQ(state->main_model, nullptr);
}

// Checks both bounds: one short of 8 tokens, exactly 8, and far past the 1024-token cap.
TEST_F(Scoring, TokenCountLimits) {
  link(kMainModel, "main.gguf");
  switches(true, false);
  EXPECT_EQ(score_error(""), "too short");
  EXPECT_EQ(score_error(kSevenTokens), "too short");

  const LmScore eight = score_ok(kEightTokens);
  EXPECT_EQ(eight.n, 7u);
  ASSERT_EQ(eight.tokens.size(), 7u);
  // The first span starts where "one" ends, at 3.
  EXPECT_EQ(eight.tokens.front().s, 3u);  // the first token is never scored
  EXPECT_EQ(eight.tokens.back().e, kEightTokens.size());

  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += " the";  // one token each
  // 1500 tokens are cut to the first 1024, of which 1023 are scored; each " the" is 4 units, so
  // the last span ends at 1024 * 4 = 4096, short of the full 6000.
  const LmScore cut = score_ok(long_text);
  EXPECT_EQ(cut.n, 1023u);
  ASSERT_EQ(cut.tokens.size(), 1023u);
  EXPECT_EQ(cut.tokens.back().e, 1024u * 4);
  EXPECT_LT(cut.tokens.back().e, long_text.size());
}

TEST_F(Scoring, SpansCountUtf16UnitsOfTheTextAsSent) {
  link(kMainModel, "main.gguf");
  switches(true, false);
  const LmScore score = score_ok(kProse);
  ASSERT_EQ(score.tokens.size(), score.n);
  // Spans tile the text after the first token, ending at its UTF-16 length (CR LF counts 2,
  // é counts 1, the emoji 2).
  for (std::size_t k = 1; k < score.tokens.size(); ++k) EXPECT_EQ(score.tokens[k].s, score.tokens[k - 1].e) << k;
  EXPECT_EQ(score.tokens.back().e, utf16_length(kProse));

  const std::uint64_t crlf = std::string_view(kProse).find("\r\n");
  const std::uint64_t after_crlf = crlf + 2;  // ASCII before it: bytes are units
  // Some token must start or end right after the CR LF, so the pair is not folded into a single
  // unit.
  bool boundary_after_crlf = false;
  for (const auto& t : score.tokens) boundary_after_crlf |= t.s == after_crlf || t.e == after_crlf;
  EXPECT_TRUE(boundary_after_crlf);

  // The flamingo's four bytes are split by the tokenizer after its third byte; both its UTF-16
  // units go to the second token, and the first ends at the emoji's start.
  const std::string_view emoji_text = "birds \xF0\x9F\xA6\xA9 and more birds fly over here today";
  const LmScore birds = score_ok(emoji_text);
  // "birds " is six ASCII characters, so the emoji starts at unit 6.
  const std::uint64_t emoji_start = 6;
  int ending_at_start = 0, covering = 0;
  for (const auto& t : birds.tokens) {
    if (t.e == emoji_start && t.s == emoji_start) ++ending_at_start;  // the 3-byte piece, cut back to nothing
    if (t.s == emoji_start && t.e == emoji_start + 2) ++covering;
  }
  EXPECT_EQ(ending_at_start, 1);
  EXPECT_EQ(covering, 1);
}

// The statistics recomputed from the raw logits with a plain loop, straight from the definition.
TEST_F(Scoring, StatisticsMatchAReferenceLoopOverTheRawLogits) {
  link(kMainModel, "main.gguf");
  switches(true, false);
  const LmScore score = score_ok(kProse);

  auto model = load_model(kModels / "main.gguf");
  ASSERT_TRUE(model);
  const llama_vocab& vocab = model_vocab(**model);
  const auto ids = tokenize_text(vocab, kProse);
  const std::size_t n_vocab = vocab_size(vocab);
  auto context = eval_tokens(**model, ids);
  ASSERT_TRUE(context);
  // L sums the actual tokens' log-probs, M the expected log-probs, Q the variances; fd = (L - M) /
  // sqrt(Q).
  double L = 0, M = 0, Q = 0;
  ASSERT_EQ(score.tokens.size(), ids.size() - 1);
  for (std::size_t t = 0; t + 1 < ids.size(); ++t) {
    // Row t holds the logits predicting token t + 1.
    const float* z = logits_rows(*context.value(), t + 1)[t];
    // Log-sum-exp: the max skips NaN, the sum is taken in double and lse is rounded to float;
    // same_bits needs these conversions to match.
    float m = -INFINITY;
    for (std::size_t j = 0; j < n_vocab; ++j) m = std::isnan(z[j]) ? m : std::max(m, z[j]);
    double S = -0.0;
    for (std::size_t j = 0; j < n_vocab; ++j) S += std::exp(static_cast<double>(z[j] - m));
    const float lse = m + static_cast<float>(std::log(S));
    double A = 0, B = 0;
    for (std::size_t j = 0; j < n_vocab; ++j) {
      // q is log p; A = sum of p*q and B = sum of p*q*q, so B - A*A is the variance of the
      // log-prob under the model's distribution.
      const double q = z[j] - lse;
      const double p = std::exp(q);
      A += q * p;
      B += q * (q * p);
    }
    const float l = z[ids[t + 1]] - lse;
    EXPECT_TRUE(same_bits(score.tokens[t].ll, l)) << t;
    L += l;
    M += A;
    const double var = B - A * A;
    // Rounding can make the variance slightly negative, which is clamped to 0; a NaN adds nothing.
    Q += std::isnan(var) ? 0 : std::max(var, 0.0);
  }
  const double n = static_cast<double>(ids.size() - 1);
  EXPECT_TRUE(same_bits(score.ll, static_cast<float>(L / n)));
  EXPECT_TRUE(same_bits(score.fd, static_cast<float>((L - M) / std::sqrt(Q))));
  EXPECT_LT(score.ll, 0.0f);
  EXPECT_NE(score.fd, 0.0f);
}

// bino recomputed from both models' raw logits with a plain loop, straight from the definition:
// the base model is the observer (its probabilities weight the cross-entropy), the instruct model
// the performer (its log-probabilities of the actual tokens make the numerator).
TEST_F(Scoring, TwoModelScoreMatchesAReferenceLoopOverTheRawLogits) {
  all_models(true);
  const LmScore score = score_ok(kProse);
  ASSERT_TRUE(score.bino.has_value());

  auto base = load_model(kModels / "base.gguf");
  auto instruct = load_model(kModels / "instruct.gguf");
  ASSERT_TRUE(base && instruct);
  const auto ids = tokenize_text(model_vocab(**base), kProse);
  ASSERT_EQ(tokenize_text(model_vocab(**instruct), kProse), ids);
  // The smaller vocabulary bounds j, so both rows are indexed in range.
  const std::size_t v = std::min(vocab_size(model_vocab(**base)), vocab_size(model_vocab(**instruct)));
  auto base_context = eval_tokens(**base, ids);
  auto instruct_context = eval_tokens(**instruct, ids);
  ASSERT_TRUE(base_context && instruct_context);
  const auto base_rows = logits_rows(*base_context.value(), ids.size() - 1);
  const auto instruct_rows = logits_rows(*instruct_context.value(), ids.size() - 1);
  auto log_softmax = [v](const float* z) {
    float m = -INFINITY;
    for (std::size_t j = 0; j < v; ++j) m = std::isnan(z[j]) ? m : std::max(m, z[j]);
    double S = -0.0;
    for (std::size_t j = 0; j < v; ++j) S += std::exp(static_cast<double>(z[j] - m));
    const float lse = m + static_cast<float>(std::log(S));
    std::vector<float> lp(v);
    for (std::size_t j = 0; j < v; ++j) lp[j] = z[j] - lse;
    return lp;
  };
  double num = 0, den = 0;
  for (std::size_t t = 0; t + 1 < ids.size(); ++t) {
    const std::vector<float> observer = log_softmax(base_rows[t]);
    const std::vector<float> performer = log_softmax(instruct_rows[t]);
    num += performer[ids[t + 1]];
    double cross = 0;
    // Cross-entropy: the performer's log-probs weighted by the observer's probabilities.
    for (std::size_t j = 0; j < v; ++j) cross -= static_cast<double>(performer[j]) * std::exp(static_cast<double>(observer[j]));
    den += cross;
  }
  // A zero denominator would make the ratio meaningless; the scorer reports that case as
  // "degenerate".
  ASSERT_GT(den, 0.0);
  const float expected = static_cast<float>(num / den);
  EXPECT_TRUE(same_bits(*score.bino, expected)) << *score.bino << " against " << expected;
  EXPECT_LT(*score.bino, 0.0f);
}

TEST_F(Scoring, CacheHitReturnsTheIdenticalRecordAndAlternationRecomputes) {
  link(kMainModel, "main.gguf");
  switches(true, false);
  // Two calls at once: the second waits for the first and is answered from the cache.
  auto first = std::async(std::launch::async, [&] { return score_ok(kProse); });
  auto second = std::async(std::launch::async, [&] { return score_ok(kProse); });
  const LmScore a = first.get(), b = second.get();
  EXPECT_EQ(a, b);
  EXPECT_EQ(state->last_score->text_hash, text_hash(kProse));

  // The cache holds one entry, so a new text replaces the kProse entry.
  const LmScore other = score_ok(kEightTokens);
  EXPECT_EQ(state->last_score->text_hash, text_hash(kEightTokens));
  EXPECT_EQ(state->last_score->score, other);
  // Changing the cached record shows whether the next answer comes from it.
  state->last_score->score.ms = 987654;
  EXPECT_EQ(score_ok(kEightTokens).ms, 987654u);
  EXPECT_NE(score_ok(kProse).ms, 987654u);
}

TEST_F(Scoring, CarefulFlagIsPartOfTheCacheKey) {
  all_models(false);
  const LmScore plain = score_ok(kProse);
  EXPECT_FALSE(plain.bino.has_value());
  // With careful off the pair is never loaded, although its files are present.
  EXPECT_FALSE(state->careful_models.has_value());

  state->status.careful_enabled = true;
  const LmScore careful = score_ok(kProse);
  ASSERT_TRUE(careful.bino.has_value());
  EXPECT_LT(*careful.bino, 0.0f);
  // Only the careful part differs; the main model's result stays bit-identical.
  EXPECT_TRUE(same_bits(careful.ll, plain.ll));
  EXPECT_TRUE(state->last_score->careful);
  EXPECT_TRUE(state->careful_models.has_value());

  // With one pair file missing the call runs as with the check off, and is cached that way.
  std::filesystem::remove(model_path(state->models_dir, kCarefulInstructModel));
  const LmScore missing = score_ok(kEightTokens);
  EXPECT_FALSE(missing.bino.has_value());
  EXPECT_FALSE(state->last_score->careful);
}

TEST_F(Scoring, TokenizersThatDifferLeaveBinoNullAndAreCached) {
  all_models(true);
  // A model with another vocabulary: bino comes out null, but the entry is still cached with
  // careful set, as the ms marker shows.
  link(kCarefulInstructModel, "other-vocab.gguf");
  const LmScore first = score_ok(kProse);
  EXPECT_FALSE(first.bino.has_value());
  EXPECT_EQ(first.n, first.tokens.size());
  EXPECT_TRUE(state->last_score->careful);
  state->last_score->score.ms = 424242;
  EXPECT_EQ(score_ok(kProse).ms, 424242u);
}

TEST_F(Scoring, DamagedCarefulFileFailsTheCallWhileTheMainModelStaysLoaded) {
  all_models(true);
  (void)score_ok(kEightTokens);
  const ScoreCacheEntry cached = *state->last_score;
  // Releasing the pair forces the next run to load it from the damaged file.
  release_careful_models(*state);

  damage(kCarefulBaseModel);
  const ModelHandle main_before = state->main_model;
  ASSERT_NE(main_before, nullptr);
  // Run twice: a failed load changes nothing shared, so the second call fails the same way and the
  // cache still holds the earlier entry.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(score_error(kProse), "load: null result from llama cpp");
    EXPECT_EQ(state->main_model, main_before);
    EXPECT_FALSE(state->careful_models.has_value());
    EXPECT_EQ(state->last_score->text_hash, cached.text_hash);
    EXPECT_EQ(state->last_score->score, cached.score);
  }

  link(kCarefulBaseModel, "base.gguf");
  damage(kCarefulInstructModel);
  // With only the instruct file bad, the base model that loaded is not kept either.
  EXPECT_EQ(score_error(kProse), "load: null result from llama cpp");
  EXPECT_FALSE(state->careful_models.has_value());  // the base model is not kept
}

TEST_F(Scoring, DamagedMainFileFailsAndTheNextCallWorks) {
  std::filesystem::create_directories(state->models_dir);
  damage(kMainModel);
  switches(true, false);
  // The failure leaves no handle and is not cached, so once the file is relinked the next call
  // loads it and succeeds.
  EXPECT_EQ(score_error(kProse), "load: null result from llama cpp");
  EXPECT_EQ(state->main_model, nullptr);
  link(kMainModel, "main.gguf");
  EXPECT_GT(score_ok(kProse).n, 7u);
}

TEST_F(Scoring, SwitchingOffDuringUseKeepsTheRunsModel) {
  link(kMainModel, "main.gguf");
  switches(true, false);
  (void)score_ok(kEightTokens);
  // The weak_ptr shows when the model is actually freed; held stands in for a run in progress.
  std::weak_ptr<llama_model> loaded = state->main_model;
  ModelHandle held = state->main_model;  // what a run in progress holds
  ASSERT_TRUE(set_model_enabled(*state, false));
  EXPECT_EQ(state->main_model, nullptr);
  EXPECT_FALSE(loaded.expired());
  held.reset();
  EXPECT_TRUE(loaded.expired());

  ASSERT_TRUE(set_model_enabled(*state, true));
  (void)score_ok(kProse);
  EXPECT_NE(state->main_model, nullptr);  // loaded anew
}

// The careful check switched off while the main model evaluates: the setter finds no pair to
// release, so the run must not keep the pair it loads afterwards. Its own answer still has bino.
TEST_F(Scoring, CarefulSwitchedOffMidRunKeepsNoPairLoaded) {
  all_models(true);
  ScoreRunHooks hooks;
  // Fires after the main model's evaluation, before the pair loads; the run still computes bino
  // but must not store the pair.
  hooks.before_careful_pair = [&] { EXPECT_TRUE(set_careful_enabled(*state, false)); };
  auto result = score_text_task(*state, kProse, hooks);
  ASSERT_TRUE(result && *result) << (result ? "null" : result.error().message);
  EXPECT_TRUE((*result)->bino.has_value());
  EXPECT_TRUE(state->last_score->careful);
  EXPECT_FALSE(state->careful_models.has_value());

  // Switched on again, the next careful run loads the pair and keeps it.
  ASSERT_TRUE(set_careful_enabled(*state, true));
  EXPECT_TRUE(score_ok(kEightTokens).bino.has_value());
  EXPECT_TRUE(state->careful_models.has_value());
}

// The same for the main model, switched off after the gate but before this run loads it.
TEST_F(Scoring, MainModelSwitchedOffMidRunIsNotKeptLoaded) {
  link(kMainModel, "main.gguf");
  switches(true, false);
  ScoreRunHooks hooks;
  hooks.before_main_model = [&] { EXPECT_TRUE(set_model_enabled(*state, false)); };
  auto result = score_text_task(*state, kProse, hooks);
  ASSERT_TRUE(result && *result) << (result ? "null" : result.error().message);
  EXPECT_GT((*result)->n, 7u);
  EXPECT_EQ(state->main_model, nullptr);
}

TEST_F(Scoring, CommandRepliesFromTheWorker) {
  link(kMainModel, "main.gguf");
  switches(true, false);
  States states;
  states.lm = state;
  auto call = [&](const Json& args) {
    // The reply arrives on a worker thread, so a promise carries it back together with that
    // thread's id.
    auto promise = std::make_shared<std::promise<std::pair<Result<Json>, std::thread::id>>>();
    auto future = promise->get_future();
    dispatch_command("lm_score", args, nullptr, states, [promise](Result<Json> r) {
      promise->set_value({std::move(r), std::this_thread::get_id()});
    });
    return future.get();
  };
  auto [reply, thread] = call(Json{{"text", std::string(kEightTokens)}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_NE(thread, std::this_thread::get_id());
  const std::string dumped = reply.value().dump();
  // Key order is part of the format: ll first, bino last, with null when the pair is off.
  EXPECT_TRUE(dumped.starts_with(R"({"ll":)")) << dumped;
  EXPECT_NE(dumped.find(R"(,"tokens":[{"s":3,"e":7,"ll":)"), std::string::npos) << dumped;
  EXPECT_TRUE(dumped.ends_with(R"(}],"bino":null})")) << dumped;
  EXPECT_EQ(reply.value()["n"], 7);

  auto [short_reply, ignored] = call(Json{{"text", std::string(kSevenTokens)}});
  ASSERT_FALSE(short_reply);
  EXPECT_EQ(short_reply.error().message, "too short");

  switches(false, false);
  // "x" would be too short, yet the answer is null: the gate runs before the token count is
  // checked.
  auto [null_reply, ignored2] = call(Json{{"text", "x"}});
  ASSERT_TRUE(null_reply);
  EXPECT_TRUE(null_reply.value().is_null());
}

TEST(LmScoreJson, FloatsAreShortestRoundTripAndNonFiniteIsNull) {
  struct Row {
    float value;
    const char* text;
  };
  // 16777216.0 keeps its ".0", and 1e-08 uses an exponent; each finite row must read back to the
  // same float through strtof.
  const Row rows[] = {{0.1f, "0.1"},          {-2.345679f, "-2.345679"},     {1e-8f, "1e-08"},
                      {-3.7f, "-3.7"},        {16777216.0f, "16777216.0"},  {INFINITY, "null"},
                      {-INFINITY, "null"},    {NAN, "null"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const std::string dumped = float_json(row.value).dump();
    EXPECT_EQ(dumped, row.text);
    if (std::isfinite(row.value)) {
      EXPECT_TRUE(same_bits(std::strtof(dumped.c_str(), nullptr), row.value));
    }
  }

  LmScore score;
  // A non-finite ll and an absent bino both serialize as null.
  score.ll = -INFINITY;
  score.fd = 0.5f;
  score.n = 1;
  score.ms = 12;
  score.tokens = {{0, 2, -1.25f}};
  EXPECT_EQ(lm_score_json(score).dump(),
            R"({"ll":null,"fd":0.5,"n":1,"ms":12,"tokens":[{"s":0,"e":2,"ll":-1.25}],"bino":null})");
  score.bino = -0.84f;
  EXPECT_TRUE(lm_score_json(score).dump().ends_with(R"("bino":-0.84})"));
}

}  // namespace
}  // namespace brivel
