// The reference for the lm_score benchmark: only llama.cpp's own work for the same text. One
// context with the same parameters as lm_score, one decode with logits for all positions but the
// last, nothing read back.
//
//   lm_reference MODEL TEXT_FILE RUNS     prints one line per run: "decode_ms <ms>"
#include <llama.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Drops every llama.cpp log message, so the only output is the per-run lines and the errors this
// program prints itself.
static void quiet(ggml_log_level, const char*, void*) {}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lm_reference MODEL TEXT_FILE RUNS\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const int runs = std::atoi(argv[3]);

  llama_backend_init();
  llama_log_set(quiet, nullptr);
  llama_model_params model_params = llama_model_default_params();
  // A layer count this large asks llama.cpp to offload all of the model's layers that the backend
  // can take.
  model_params.n_gpu_layers = 1000;
  llama_model* model = llama_model_load_from_file(argv[1], model_params);
  if (!model) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  const llama_vocab* vocab = llama_model_get_vocab(model);
  // One slot per text byte plus slack; the two false flags add no special tokens and parse none in
  // the text.
  std::vector<llama_token> ids(text.size() + 8);
  const int n_all = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), ids.data(),
                                   static_cast<int32_t>(ids.size()), false, false);
  const int n = std::min(n_all, 1024);
  const unsigned hw = std::thread::hardware_concurrency();
  // Worked: 16 reported cores give 8 threads, 6 give 6, and an unknown count (0) gives 4.
  const int threads = hw == 0 ? 4 : static_cast<int>(std::min(hw, 8u));

  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // The context is built and freed inside the timed span, so each run's time includes its setup
    // and teardown.
    llama_context_params params = llama_context_default_params();
    // Worked: 1,024 tokens give n_ctx 1,032, n_batch 1,024 and n_ubatch 512; 10 tokens are raised
    // to a base of 64, so n_ctx is 72.
    const uint32_t base = static_cast<uint32_t>(std::max(n, 64));
    params.n_ctx = base + 8;
    params.n_batch = base;
    params.n_ubatch = std::min<uint32_t>(base, 512);
    params.n_threads = threads;
    params.n_threads_batch = threads;
    llama_context* context = llama_init_from_model(model, params);
    llama_batch batch = llama_batch_init(n, 0, 1);
    for (int i = 0; i < n; ++i) {
      batch.token[i] = ids[i];
      batch.pos[i] = i;
      batch.n_seq_id[i] = 1;
      batch.seq_id[i][0] = 0;
      // Logits for every position but the last, one token per row, all in sequence 0.
      batch.logits[i] = i < n - 1;
    }
    batch.n_tokens = n;
    const int rc = llama_decode(context, batch);
    llama_batch_free(batch);
    llama_free(context);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) {
      std::fprintf(stderr, "decode failed: %d\n", rc);
      return 1;
    }
    std::printf("decode_ms %.3f tokens %d threads %d\n", ms, n, threads);
  }
  llama_model_free(model);
  return 0;
}
