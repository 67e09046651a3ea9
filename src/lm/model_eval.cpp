/*
 * Wraps llama.cpp to score text. It sets up the backend once with library logging discarded, loads
 * models into an owning handle, tokenizes text and maps each token to its byte span, and converts
 * byte offsets to UTF-16 positions. A whole token sequence is evaluated in one batch, and its
 * context then gives one logits row per position. eval_tokens must run before logits_rows. Logits
 * are requested for every position but the last, so rows exist for indices 0 to n-2.
 */
#include "lm/model_eval.h"

#include <llama.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

namespace brivel {

namespace {

void discard_log(ggml_log_level, const char*, void*) {}

}  // namespace

// call_once makes the repeated calls from load_model and eval_tokens cheap and safe across
// threads.
void init_llama_backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_backend_init();
    llama_log_set(discard_log, nullptr);
  });
}

// Zero is what hardware_concurrency returns when it cannot tell, and 4 is used then. Otherwise the
// count is capped at 8: 16 processors give 8, and 3 give 3.
int thread_count_for(unsigned processors) {
  if (processors == 0) return 4;
  return static_cast<int>(std::min(processors, 8u));
}

namespace {
std::atomic<int> thread_count_override{0};
}  // namespace

// A positive value fixes the count for later decodes; zero or a negative value returns to the
// hardware-based count.
void override_decode_thread_count_for_testing(int threads) { thread_count_override = threads; }

int decode_thread_count() {
  const int fixed = thread_count_override.load(std::memory_order_relaxed);
  return fixed > 0 ? fixed : thread_count_for(std::thread::hardware_concurrency());
}

Result<ModelHandle> load_model(const std::filesystem::path& file) {
  init_llama_backend();
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = 1000;
  llama_model* model = llama_model_load_from_file(file.c_str(), params);
  if (model == nullptr) return make_error("load: null result from llama cpp");
  // The handle frees the model through llama_model_free when it is destroyed.
  return ModelHandle(model, [](llama_model* m) { llama_model_free(m); });
}

const llama_vocab& model_vocab(const llama_model& model) {
  const llama_vocab* vocab = llama_model_get_vocab(&model);
  if (vocab == nullptr) throw InternalFault("model has no vocabulary");
  return *vocab;
}

std::size_t vocab_size(const llama_vocab& vocab) {
  const int32_t n = llama_vocab_n_tokens(&vocab);
  // A non-positive count from the library is reported as an empty vocabulary.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Starts with half the byte count, at least 8 slots. A negative result gives the needed count as
// its negation, so the buffer is resized and the call retried once. For example, 10 bytes give 8
// slots; if 12 tokens are needed, -12 comes back and the retry uses 12. INT32_MIN is excluded
// because its negation does not fit and it would mean a failure. No start token is added and
// special tokens are not parsed.
std::vector<std::int32_t> tokenize_text(const llama_vocab& vocab, std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw InternalFault("text of " + std::to_string(text.size()) + " bytes is past the tokenizer's length limit");
  }
  const auto length = static_cast<int32_t>(text.size());
  std::vector<llama_token> ids(std::max<std::size_t>(text.size() / 2, 8));
  int32_t n = llama_tokenize(&vocab, text.data(), length, ids.data(), static_cast<int32_t>(ids.size()), false, false);
  if (n < 0 && n != INT32_MIN) {
    ids.resize(static_cast<std::size_t>(-static_cast<int64_t>(n)));
    n = llama_tokenize(&vocab, text.data(), length, ids.data(), static_cast<int32_t>(ids.size()), false, false);
  }
  if (n < 0) throw InternalFault("tokenizer failed with " + std::to_string(n));
  ids.resize(static_cast<std::size_t>(n));
  return ids;
}

// Spans are contiguous and start at 0: pieces of 3 and 2 bytes give [0,3) and [3,5).
std::vector<ByteSpan> token_byte_spans(const llama_vocab& vocab, std::span<const std::int32_t> ids) {
  std::vector<ByteSpan> spans;
  spans.reserve(ids.size());
  std::vector<char> piece(8);
  std::uint64_t offset = 0;
  for (llama_token id : ids) {
    // Every token's first try uses an 8-byte buffer; a negative result asks for a larger one and
    // the call is retried.
    piece.resize(8);
    int32_t n = llama_token_to_piece(&vocab, id, piece.data(), 8, 0, false);
    if (n < 0) {
      const auto needed = static_cast<std::size_t>(-static_cast<int64_t>(n));
      if (needed > piece.size()) piece.resize(needed);
      n = llama_token_to_piece(&vocab, id, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    }
    if (n < 0) throw InternalFault("no piece for token " + std::to_string(id));
    spans.push_back({offset, offset + static_cast<std::uint64_t>(n)});
    offset += static_cast<std::uint64_t>(n);
  }
  return spans;
}

// Works forward only, keeping byte_ and units_ between calls. The offset is clamped to the text
// size and stepped back to the start of a UTF-8 character. The bytes since the last call are then
// counted: one unit for ASCII and for 2- or 3-byte lead bytes, two for 4-byte leads, and none for
// continuation bytes. For "a", then a 2-byte character, then a 4-byte one, offset 7 gives 1+1+2 =
// 4. An offset before the last one throws.
std::uint64_t Utf16Counter::position(std::uint64_t byte_offset) {
  auto is_continuation = [&](std::uint64_t i) { return (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80; };
  std::uint64_t x = std::min<std::uint64_t>(byte_offset, text_.size());
  while (x > 0 && x < text_.size() && is_continuation(x)) --x;
  if (x < byte_) throw InternalFault("token offsets went backwards");
  for (; byte_ < x; ++byte_) {
    const auto b = static_cast<unsigned char>(text_[byte_]);
    units_ += b < 0x80 ? 1 : b < 0xC0 ? 0 : b < 0xF0 ? 1 : 2;
  }
  return units_;
}

void ContextFree::operator()(llama_context* context) const { llama_free(context); }

llama_context_params score_context_params(std::size_t n_tokens, int threads) {
  // At least 64 tokens are assumed. The context is 8 slots larger than the batch, and the
  // micro-batch is capped at 512. For 1000 tokens this gives n_ctx 1008, n_batch 1000 and n_ubatch
  // 512; for 10 tokens, 72, 64 and 64.
  const auto base = static_cast<uint32_t>(std::max<std::size_t>(n_tokens, 64));
  llama_context_params params = llama_context_default_params();
  params.n_ctx = base + 8;
  params.n_batch = base;
  params.n_ubatch = std::min<uint32_t>(base, 512);
  params.n_threads = threads;
  params.n_threads_batch = threads;
  return params;
}

std::string decode_error_text(std::int32_t code) {
  // Only codes 1 and -1 get names; any other code is reported as unknown with its number.
  if (code == 1) return "Decode Error 1: NoKvCacheSlot";
  if (code == -1) return "Decode Error -1: n_tokens == 0";
  return "Decode Error " + std::to_string(code) + ": unknown";
}

Result<ContextPtr> eval_tokens(const llama_model& model, std::span<const std::int32_t> ids) {
  init_llama_backend();
  // The library takes a mutable model for contexts but does not change it.
  ContextPtr context(llama_init_from_model(const_cast<llama_model*>(&model),
                                           score_context_params(ids.size(), decode_thread_count())));
  if (!context) return make_error("ctx: null reference from llama.cpp");

  const auto n = static_cast<int32_t>(ids.size());
  llama_batch batch = llama_batch_init(n, 0, 1);
  for (int32_t i = 0; i < n; ++i) {
    batch.token[i] = ids[static_cast<std::size_t>(i)];
    batch.pos[i] = i;
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    // Each requested row holds the scores for the token that follows its position, so the last
    // position needs none.
    batch.logits[i] = i < n - 1;
  }
  batch.n_tokens = n;
  const int32_t code = llama_decode(context.get(), batch);
  // The batch is freed before the code is checked, so both the failure and the success paths
  // release it.
  llama_batch_free(batch);
  if (code != 0) return make_error("decode: " + decode_error_text(code));
  return context;
}

// count must not exceed the rows eval_tokens requested, n-1 for n tokens. A position with no row
// throws rather than leaving a null in the result.
std::vector<const float*> logits_rows(llama_context& context, std::size_t count) {
  std::vector<const float*> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows[i] = llama_get_logits_ith(&context, static_cast<int32_t>(i));
    if (rows[i] == nullptr) throw InternalFault("no logits row for position " + std::to_string(i));
  }
  return rows;
}

}  // namespace brivel
