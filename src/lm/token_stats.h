// Per-position log-softmax statistics over logits rows: the main model's ll, fd and per-token
// log-probabilities, and the careful pair's two-model score. Pure arithmetic on rows the caller
// owns; no model library here.
//
// Precision is part of the result: maxima and differences in single precision, sums of
// exponentials and the moment sums in double, in index order. Positions may be computed on several
// threads, but each position's arithmetic is the same and the per-position results are summed in
// position order, so the result does not depend on the thread count. This file is compiled without
// floating-point contraction for the same reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace brivel {

// The row's largest value with NaN left out; minus infinity when nothing else is there.
float row_maximum(std::span<const float> row);

// m + ln(sum exp(z_j - m)) over the row, m = row_maximum(row); the logarithm is rounded to single
// precision before the single-precision addition.
float log_sum_exp(std::span<const float> row);

struct MainStats {
  float ll = 0;  // mean log-probability of the scored tokens
  float fd = 0;  // (L - M) / sqrt(Q), or 0 when Q is not positive
  std::uint64_t n = 0;
  std::vector<float> token_ll;  // one per scored position
};

// rows[t] holds the logits that predict targets[t]; every row has `vocab_size` values. Targets
// must lie in [0, vocab_size) (checked by the caller).
MainStats main_model_stats(std::span<const float* const> rows, std::span<const std::int32_t> targets,
                           std::size_t vocab_size, int threads);

// The careful pair's score: num / den with num the instruct model's summed target log-probability
// and den the summed cross-entropy of the instruct distribution under the base distribution, over
// the first `common_vocab` entries of each row. "degenerate" when den <= 0 (NaN passes).
Result<float> two_model_score(std::span<const float* const> base_rows, std::span<const float* const> instruct_rows,
                              std::span<const std::int32_t> targets, std::size_t common_vocab, int threads);

// Runs body(i) for i in [0, count) on up to `threads` threads (the calling thread included).
void parallel_positions(std::size_t count, int threads, void (*body)(std::size_t, void*), void* context);

}  // namespace brivel
