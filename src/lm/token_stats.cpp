/*
 * Turns logits rows into per-position log-softmax statistics and sums them. Each position is
 * handled by a plain function that reads its job struct through a void pointer and writes only its
 * own slot of the job's out vector. parallel_positions hands positions to threads, and once it
 * returns the caller folds the slots together in position order on one thread, which keeps the
 * sums independent of the thread count.
 */
#include "lm/token_stats.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace brivel {

float row_maximum(std::span<const float> row) {
  // Starting at minus infinity makes an empty or all-NaN row return minus infinity.
  float m = -std::numeric_limits<float>::infinity();
  for (float z : row) {
    if (z > m) m = z;  // NaN never compares greater
  }
  return m;
}

float log_sum_exp(std::span<const float> row) {
  // Subtracting the maximum keeps every exponent at or below zero; for {1, 2, 3}, m = 3 and the
  // sum is e^-2 + e^-1 + 1 ≈ 1.503, giving about 3.408.
  const float m = row_maximum(row);
  double sum = -0.0;
  for (float z : row) {
    const float d = z - m;
    sum += std::exp(static_cast<double>(d));
  }
  return m + static_cast<float>(std::log(sum));
}

void parallel_positions(std::size_t count, int threads, void (*body)(std::size_t, void*), void* context) {
  // A non-positive thread count means one, and there are never more workers than positions, so a
  // count of 0 or 1 runs inline on the caller.
  const std::size_t workers = std::min<std::size_t>(threads > 0 ? static_cast<std::size_t>(threads) : 1, count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i, context);
    return;
  }
  std::atomic<std::size_t> next{0};
  // Each fetch_add hands out a distinct index, so every position runs exactly once whichever
  // thread takes it.
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      body(i, context);
    }
  };
  std::vector<std::jthread> pool;
  pool.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
  // The calling thread works too; the jthreads join when pool leaves scope, so every body call has
  // finished before the function returns.
  work();
}

namespace {

struct PositionMoments {
  float ll;
  double expected;     // A: expected log-probability under the model's own distribution
  double expected_sq;  // B: expected square of the log-probability
};

struct MainJob {
  std::span<const float* const> rows;
  std::span<const std::int32_t> targets;
  std::size_t vocab_size;
  std::vector<PositionMoments> out;
};

void main_position(std::size_t t, void* context) {
  auto& job = *static_cast<MainJob*>(context);
  const float* z = job.rows[t];
  const float lse = log_sum_exp({z, job.vocab_size});
  // a sums p·q (minus the entropy) and b sums p·q², so b - a² is the variance of the
  // log-probability; a uniform 16-entry row has q = -ln 16 at every j and variance 0.
  double a = 0, b = 0;
  for (std::size_t j = 0; j < job.vocab_size; ++j) {
    const double q = static_cast<double>(z[j] - lse);
    const double p = std::exp(q);
    a = a + q * p;
    b = b + q * (q * p);
  }
  job.out[t] = {z[job.targets[t]] - lse, a, b};
}

struct BinoJob {
  std::span<const float* const> base_rows;
  std::span<const float* const> instruct_rows;
  std::span<const std::int32_t> targets;
  std::size_t vocab_size;
  std::vector<std::pair<double, double>> out;  // (instruct target log-probability, cross-entropy)
};

void bino_position(std::size_t t, void* context) {
  auto& job = *static_cast<BinoJob*>(context);
  const float* zb = job.base_rows[t];
  const float* zi = job.instruct_rows[t];
  const float lse_b = log_sum_exp({zb, job.vocab_size});
  const float lse_i = log_sum_exp({zi, job.vocab_size});
  double x = 0;
  for (std::size_t j = 0; j < job.vocab_size; ++j) {
    const float lp_b = zb[j] - lse_b;
    const float lp_i = zi[j] - lse_i;
    // x accumulates minus the base probability times the instruct log-probability, giving the
    // cross-entropy over the first vocab_size entries.
    x = x - static_cast<double>(lp_i) * std::exp(static_cast<double>(lp_b));
  }
  job.out[t] = {static_cast<double>(zi[job.targets[t]] - lse_i), x};
}

}  // namespace

MainStats main_model_stats(std::span<const float* const> rows, std::span<const std::int32_t> targets,
                           std::size_t vocab_size, int threads) {
  MainJob job{rows, targets, vocab_size, std::vector<PositionMoments>(rows.size())};
  parallel_positions(rows.size(), threads, main_position, &job);

  double total_ll = 0, total_expected = 0, total_variance = 0;
  MainStats stats;
  stats.token_ll.reserve(rows.size());
  for (const PositionMoments& p : job.out) {
    stats.token_ll.push_back(p.ll);
    total_ll += static_cast<double>(p.ll);
    total_expected += p.expected;
    const double variance = p.expected_sq - p.expected * p.expected;
    total_variance += variance > 0 ? variance : 0;  // a NaN difference counts as 0
  }
  // n is at least 1, so an empty input yields ll = 0 rather than a division by zero.
  stats.n = std::max<std::uint64_t>(rows.size(), 1);
  stats.ll = static_cast<float>(total_ll / static_cast<double>(stats.n));
  stats.fd = total_variance > 0 ? static_cast<float>((total_ll - total_expected) / std::sqrt(total_variance)) : 0.0f;
  return stats;
}

Result<float> two_model_score(std::span<const float* const> base_rows, std::span<const float* const> instruct_rows,
                              std::span<const std::int32_t> targets, std::size_t common_vocab, int threads) {
  BinoJob job{base_rows, instruct_rows, targets, common_vocab,
              std::vector<std::pair<double, double>>(base_rows.size())};
  parallel_positions(base_rows.size(), threads, bino_position, &job);
  double num = 0, den = 0;
  for (const auto& [target_lp, cross] : job.out) {
    num += target_lp;
    den += cross;
  }
  // An empty input leaves den = 0 and so returns the error; a NaN den fails the comparison and
  // comes back as a NaN score.
  if (den <= 0) return make_error("degenerate");
  return static_cast<float>(num / den);
}

}  // namespace brivel
