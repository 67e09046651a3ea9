// lm_score on a model of the real main model's shape, timed the way the page sees it (one run
// of the scorer on a 1,024-token text, cache cleared in between), and the statistics pass alone.
//
//   lm_score_bench MODEL TEXT_FILE RUNS    prints "score_ms <ms>" per run, then for the last
//                                          text "decode_ms <ms>" and "stats_ms <ms>" per run
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lm/catalog.h"
#include "lm/lm_score.h"
#include "lm/model_eval.h"
#include "lm/token_stats.h"

using namespace brivel;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lm_score_bench MODEL TEXT_FILE RUNS\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const int runs = std::atoi(argv[3]);

  // A data folder whose main model is the benchmark file (it has the catalog size).
  const auto folder = std::filesystem::temp_directory_path() / ("brivel-lm-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "models");
  std::filesystem::create_symlink(std::filesystem::absolute(argv[1]), model_path(folder / "models", kMainModel));
  auto state = create_lm_state(folder);
  state->status.model_enabled = true;
  // Load outside the timed runs: the scorer keeps its model loaded.
  auto model = load_model(argv[1]);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message.c_str());
    return 1;
  }
  state->main_model = model.value();

  for (int run = 0; run < runs; ++run) {
    {
      std::lock_guard lock(state->last_score_mutex);
      state->last_score.reset();
    }
    const auto start = Clock::now();
    auto score = score_text_task(*state, text);
    const double ms = ms_since(start);
    if (!score || !*score) {
      std::fprintf(stderr, "score failed: %s\n", score ? "null" : score.error().message.c_str());
      return 1;
    }
    std::printf("score_ms %.3f n %llu\n", ms, static_cast<unsigned long long>((*score)->n));
  }

  // The two halves of a run, apart: one decode, then the statistics over its rows.
  const llama_vocab& vocab = model_vocab(**model);
  auto ids = tokenize_text(vocab, text);
  if (ids.size() > kMaxTokens) ids.resize(kMaxTokens);
  std::vector<std::int32_t> targets(ids.begin() + 1, ids.end());
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    auto context = eval_tokens(**model, ids);
    const double decode_ms = ms_since(start);
    if (!context) return 1;
    const auto rows = logits_rows(*context.value(), ids.size() - 1);
    start = Clock::now();
    const MainStats stats = main_model_stats(rows, targets, vocab_size(vocab), decode_thread_count());
    const double stats_ms = ms_since(start);
    std::printf("decode_ms %.3f\nstats_ms %.3f threads %d ll %g\n", decode_ms, stats_ms, decode_thread_count(),
                static_cast<double>(stats.ll));
  }
  std::filesystem::remove_all(folder);
  return 0;
}
