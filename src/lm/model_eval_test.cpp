/*
 * Checks the model module two ways: pure helpers (thread count, context sizes, decode error texts,
 * UTF-16 positions) against tables of worked rows, and the library-facing paths (tokenizing, byte
 * spans, load failures) against real files. The tokenizer tests each load main.gguf from the test
 * models folder and reach the vocabulary through model_vocab, so they need that file present.
 */
#include "lm/model_eval.h"

#include <gtest/gtest.h>
#include <llama.h>

#include <climits>

#include "lm/test_folder.h"

namespace brivel {
namespace {

// Folder from the BRIVEL_TEST_MODELS build definition; the tokenizer tests need main.gguf in it.
const std::filesystem::path kModels = BRIVEL_TEST_MODELS;

TEST(ModelEval, ThreadCountFromProcessors) {
  // Zero processors means the system reported none, so 4; sixteen is capped at 8.
  const std::pair<unsigned, int> rows[] = {{0, 4}, {1, 1}, {2, 2}, {8, 8}, {16, 8}};
  for (auto [processors, threads] : rows) EXPECT_EQ(thread_count_for(processors), threads) << processors;
}

TEST(ModelEval, ContextSizedToTheTokens) {
  struct Row {
    std::size_t tokens;
    uint32_t n_ctx, n_batch, n_ubatch;
  };
  // Worked rows: 8 tokens give max(8,64)=64, so n_ctx 72, n_batch 64, n_ubatch min(64,512)=64; 600
  // tokens give n_ctx 608, n_batch 600, n_ubatch capped at 512.
  const Row rows[] = {{8, 72, 64, 64}, {64, 72, 64, 64}, {600, 608, 600, 512}, {1024, 1032, 1024, 512}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tokens);
    const llama_context_params p = score_context_params(row.tokens, 3);
    const llama_context_params d = llama_context_default_params();
    EXPECT_EQ(p.n_ctx, row.n_ctx);
    EXPECT_EQ(p.n_batch, row.n_batch);
    EXPECT_EQ(p.n_ubatch, row.n_ubatch);
    EXPECT_EQ(p.n_threads, 3);
    EXPECT_EQ(p.n_threads_batch, 3);
    // Fields the scorer does not size must stay at the library's defaults.
    EXPECT_EQ(p.n_seq_max, d.n_seq_max);
    EXPECT_EQ(p.embeddings, d.embeddings);
  }
}

TEST(ModelEval, DecodeErrorTexts) {
  EXPECT_EQ(decode_error_text(1), "Decode Error 1: NoKvCacheSlot");
  EXPECT_EQ(decode_error_text(-1), "Decode Error -1: n_tokens == 0");
  EXPECT_EQ(decode_error_text(2), "Decode Error 2: unknown");
  EXPECT_EQ(decode_error_text(-3), "Decode Error -3: unknown");
}

TEST(ModelEval, Utf16PositionsOfByteOffsets) {
  // "é" is 2 bytes / 1 unit, the emoji 4 bytes / 2 units, CR LF 2 bytes / 2 units.
  const std::string text = "a\xC3\xA9\r\n\xF0\x9F\xA6\xA9z";
  struct Row {
    std::uint64_t byte;
    std::uint64_t unit;
  };
  const Row rows[] = {
      {0, 0}, {1, 1}, {2, 1} /* inside é: back to its start */, {3, 2}, {4, 3}, {5, 4},
      {6, 4}, {7, 4}, {8, 4} /* inside the emoji */, {9, 6}, {10, 7}, {99, 7} /* clamped */};
  // One counter for all rows: the rows' byte offsets only grow, as position requires. Byte 9
  // follows a, é, CR, LF and the emoji, so 1+1+2+2 = 6 units.
  Utf16Counter counter(text);
  for (const auto& row : rows) EXPECT_EQ(counter.position(row.byte), row.unit) << row.byte;
}

TEST(ModelEval, TextPastTheTokenizerLimitIsAFaultNotACrash) {
  // Never read: the length check comes before the library sees the text.
  const char byte = 'x';
  // The length is one past 2,147,483,647, the shortest text that must fault, over a single real
  // byte.
  const std::string_view huge(&byte, static_cast<std::size_t>(INT32_MAX) + 1);
  auto model = load_model(kModels / "main.gguf");
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_THROW(tokenize_text(model_vocab(**model), huge), InternalFault);
}

TEST(ModelEval, TokenizingTreatsSpecialTokenTextAsCharacters) {
  auto model = load_model(kModels / "main.gguf");
  ASSERT_TRUE(model);
  const llama_vocab& vocab = model_vocab(**model);
  const auto ids = tokenize_text(vocab, "<|im_start|>user hello");
  EXPECT_GT(ids.size(), 3u);
  std::uint64_t bytes = 0;
  // Spans are a running total, so the last end is the summed piece length, which must equal the
  // whole text.
  for (auto span : token_byte_spans(vocab, ids)) bytes = span.end;
  EXPECT_EQ(bytes, std::string_view("<|im_start|>user hello").size());
  // A long text needs the retry with a bigger buffer: one token per byte beats bytes / 2.
  const std::string digits(40, '7');
  EXPECT_GE(tokenize_text(vocab, digits).size(), 8u);
  // Nothing is added for an empty text, not even a beginning-of-text token.
  EXPECT_TRUE(tokenize_text(vocab, "").empty());
}

TEST(ModelEval, LoadFailures) {
  testing::TempFolder tmp;
  // Damaged and missing files give the same message, so callers cannot tell them apart by text.
  testing::make_sized_file(tmp.path() / "damaged.gguf", 4096);
  for (const auto& file : {tmp.path() / "damaged.gguf", tmp.path() / "missing.gguf"}) {
    auto model = load_model(file);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().message, "load: null result from llama cpp");
  }
}

}  // namespace
}  // namespace brivel
