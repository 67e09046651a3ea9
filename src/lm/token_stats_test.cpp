/*
 * Checks the statistics functions on generated and hand-built rows: bit-for-bit agreement across
 * thread counts, NaN handling in the row maximum, and the zero-variance and zero-cross-entropy
 * edge cases. Rows keeps the logits alive alongside the pointer and target vectors the functions
 * take.
 */
#include "lm/token_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace brivel {
namespace {

// Compares representations, so it tells -0.0 from 0.0 and, unlike ==, accepts two NaNs with
// identical bits.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Rows {
  std::vector<std::vector<float>> values;
  std::vector<const float*> pointers;
  std::vector<std::int32_t> targets;
};

// A fixed seed repeats the rows from run to run under one standard library; logits are normal with
// deviation 3 and targets uniform over [0, vocab).
Rows random_rows(std::size_t positions, std::size_t vocab, unsigned seed) {
  Rows r;
  std::mt19937 rng(seed);
  std::normal_distribution<float> logit(0.0f, 3.0f);
  std::uniform_int_distribution<std::int32_t> id(0, static_cast<std::int32_t>(vocab) - 1);
  for (std::size_t t = 0; t < positions; ++t) {
    r.values.emplace_back(vocab);
    for (float& v : r.values.back()) v = logit(rng);
    r.targets.push_back(id(rng));
  }
  // Pointers are collected only after every row has been added to values.
  for (auto& row : r.values) r.pointers.push_back(row.data());
  return r;
}

TEST(TokenStats, ThreadCountDoesNotChangeABit) {
  const Rows r = random_rows(61, 5000, 7);
  const MainStats one = main_model_stats(r.pointers, r.targets, 5000, 1);
  for (int threads : {2, 3, 8}) {
    SCOPED_TRACE(threads);
    const MainStats many = main_model_stats(r.pointers, r.targets, 5000, threads);
    EXPECT_TRUE(same_bits(one.ll, many.ll));
    EXPECT_TRUE(same_bits(one.fd, many.fd));
    ASSERT_EQ(one.token_ll.size(), many.token_ll.size());
    for (std::size_t i = 0; i < one.token_ll.size(); ++i) EXPECT_TRUE(same_bits(one.token_ll[i], many.token_ll[i]));
    // Passing the same rows as both models still runs the two-model path under each thread count.
    auto bino_one = two_model_score(r.pointers, r.pointers, r.targets, 5000, 1);
    auto bino_many = two_model_score(r.pointers, r.pointers, r.targets, 5000, threads);
    ASSERT_TRUE(bino_one && bino_many);
    EXPECT_TRUE(same_bits(*bino_one, *bino_many));
  }
}

TEST(TokenStats, LogSumExpSkipsNaNInTheMaximum) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    std::vector<float> values;
    float maximum;
  };
  // An all-NaN row has nothing that compares greater than the starting minus infinity, so that is
  // its maximum.
  const Row rows[] = {{"NaN first", {nan, 1.0f, 3.0f}, 3.0f},
                      {"NaN between", {1.0f, nan, 3.0f}, 3.0f},
                      {"NaN last", {1.0f, 3.0f, nan}, 3.0f},
                      {"NaN and minus infinity", {nan, -inf, -2.0f}, -2.0f},
                      {"only NaN", {nan, nan}, -inf}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row_maximum(row.values), row.maximum);
  }
  // The NaN still joins the sum, so the result is NaN; a row without NaN gives the ordinary value.
  const std::vector<float> with_nan{1.0f, nan, 3.0f};
  EXPECT_TRUE(std::isnan(log_sum_exp(with_nan)));
  const std::vector<float> plain{1.0f, 2.0f, 3.0f};
  // The expected value repeats the function's steps: double exponentials summed in index order,
  // the log rounded to float, then a float addition to the maximum 3.
  const float expected = 3.0f + static_cast<float>(std::log(std::exp(-2.0) + std::exp(-1.0) + std::exp(0.0)));
  EXPECT_TRUE(same_bits(log_sum_exp(plain), expected));
}

TEST(TokenStats, CertainPredictionsGiveZeroVarianceAndZeroFd) {
  // One-entry rows: every log-probability is exactly 0, so Q = 0 and fd falls back to 0.
  std::vector<float> one{4.5f};
  const std::vector<const float*> rows{one.data(), one.data(), one.data()};
  const std::vector<std::int32_t> targets{0, 0, 0};
  // Each one-entry row has lse = 4.5 + ln 1 = 4.5, so q = 0, p = 1 and a = b = 0.
  const MainStats s = main_model_stats(rows, targets, 1, 2);
  EXPECT_EQ(s.n, 3u);
  EXPECT_EQ(s.ll, 0.0f);
  EXPECT_EQ(s.fd, 0.0f);

  // Uniform rows: each token's log-probability is -ln V.
  std::vector<float> flat(16, 0.5f);
  const std::vector<const float*> flat_rows{flat.data(), flat.data()};
  const std::vector<std::int32_t> flat_targets{3, 15};
  // Sixteen equal logits give lse = 0.5 + ln 16, so each target scores -ln 16 ≈ -2.773.
  EXPECT_FLOAT_EQ(main_model_stats(flat_rows, flat_targets, 16, 1).ll, -std::log(16.0f));
}

TEST(TokenStats, TwoModelScoreOfOneModelWithItselfAndTheDegenerateCase) {
  // With the same rows for both models, den is the entropy; num the target log-probabilities.
  const Rows r = random_rows(5, 50, 3);
  auto bino = two_model_score(r.pointers, r.pointers, r.targets, 50, 1);
  ASSERT_TRUE(bino);
  // Log-probabilities are at most 0 and the entropy of these rows is positive, so the ratio is
  // negative.
  EXPECT_LT(*bino, 0.0f);

  // One-entry rows: every probability is 1, so the cross-entropy is 0.
  std::vector<float> one{2.0f};
  std::vector<const float*> rows{one.data(), one.data()};
  const std::vector<std::int32_t> targets{0, 0};
  // With one entry, p = 1 and lp = 0, so each cross term adds nothing and den = 0 triggers the
  // error.
  auto degenerate = two_model_score(rows, rows, targets, 1, 1);
  ASSERT_FALSE(degenerate);
  EXPECT_EQ(degenerate.error().message, "degenerate");
}

}  // namespace
}  // namespace brivel
