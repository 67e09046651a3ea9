// The model library's part of a scoring run: one-time initialisation, loading, tokenizing, token
// spans in UTF-16 code units, and one decode per text. Everything here runs on the scoring run's
// worker thread; contexts never leave it. Calls into llama.cpp are confined to this module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lm/lm_state.h"

struct llama_context;
struct llama_vocab;
struct llama_context_params;

namespace brivel {

// A broken invariant that no sound model file or ordinary input reaches (a text past the
// tokenizer's length limit, a model without vocabulary, a missing logits row, a token id outside a
// row). Ends only the scoring run, which answers with a failure.
struct InternalFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kMinTokens = 8;
inline constexpr std::size_t kMaxTokens = 1024;

// Backend initialisation and silencing the library's log, once per process; safe from any thread.
void init_llama_backend();

// Decode threads from the processor count: at most 8, and 4 when the system reports none.
int thread_count_for(unsigned processors);
int decode_thread_count();

// Tests only: a fixed thread count (0 = from the processors again). Tests run beside other work,
// and a decode spread over every processor then waits on descheduled threads at each step.
void override_decode_thread_count_for_testing(int threads);

// Loads with the library's defaults except n_gpu_layers = 1000, from the native (byte) path.
// Error: "load: null result from llama cpp".
Result<ModelHandle> load_model(const std::filesystem::path& file);

// The model's vocabulary; InternalFault when it has none.
const llama_vocab& model_vocab(const llama_model& model);

// Token ids of the text's bytes, without a beginning-of-text token and with special-token text
// read as ordinary characters. InternalFault for a text longer than the tokenizer's limit
// (2,147,483,647 bytes), checked before the library sees it.
std::vector<std::int32_t> tokenize_text(const llama_vocab& vocab, std::string_view text);

// Byte span of each token: running total of the pieces' lengths.
struct ByteSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
std::vector<ByteSpan> token_byte_spans(const llama_vocab& vocab, std::span<const std::int32_t> ids);

// Byte offsets of the span list as positions in UTF-16 code units of the text: each clamped to the
// text, moved back to a character start, then counted (4-byte characters count 2). Offsets must
// not decrease from one call to the next, so a whole span list costs one pass over the text.
class Utf16Counter {
 public:
  explicit Utf16Counter(std::string_view text) : text_(text) {}
  std::uint64_t position(std::uint64_t byte_offset);

 private:
  std::string_view text_;
  std::uint64_t byte_ = 0;
  std::uint64_t units_ = 0;
};

struct ContextFree {
  void operator()(llama_context* context) const;
};
using ContextPtr = std::unique_ptr<llama_context, ContextFree>;

// n_ctx = max(N,64)+8, n_batch = max(N,64), n_ubatch = min(max(N,64),512), threads as given.
llama_context_params score_context_params(std::size_t n_tokens, int threads);

// "Decode Error 1: NoKvCacheSlot", "Decode Error -1: n_tokens == 0", else "Decode Error C: unknown".
std::string decode_error_text(std::int32_t code);

// One context sized to the ids, one decode with logits for every position but the last.
// Errors: "ctx: null reference from llama.cpp", "decode: " + decode_error_text.
Result<ContextPtr> eval_tokens(const llama_model& model, std::span<const std::int32_t> ids);

// Logits rows of positions [0, count); InternalFault when the library has no row.
std::vector<const float*> logits_rows(llama_context& context, std::size_t count);

// Vocabulary size of the context's model.
std::size_t vocab_size(const llama_vocab& vocab);

}  // namespace brivel
