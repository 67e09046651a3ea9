// Writes a Qwen2-architecture GGUF model with random weights and the tokenizer of a vocabulary
// file, for tests and benchmarks (real model files cannot be fetched here). Streams tensor data to
// the file one tensor at a time, so a file of the real model's size needs little memory.
//
//   make_model_file --vocab V.gguf --out M.gguf [--layers 2] [--embd 64] [--heads 4] [--kv-heads 2]
//                   [--ff 128] [--type f32|f16|q8_0] [--seed 1] [--separate-output] [--pad-to BYTES]
//   make_model_file --dump FILE.gguf      (lists the keys, for looking at a vocabulary file)
#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Defaults give a two-layer model with 64-wide embeddings, four query heads sharing two key/value
// heads and a 128-wide feed-forward block, stored as f32.
struct Options {
  std::string vocab, out, dump;
  int layers = 2, embd = 64, heads = 4, kv_heads = 2, ff = 128, seed = 1;
  ggml_type type = GGML_TYPE_F32;
  bool separate_output = false;
  unsigned long long pad_to = 0;
};

// Prints to standard error and exits with status 1; every error path in this tool ends the process
// this way.
[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "make_model_file: %s\n", message.c_str());
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the following argument as this option's value, failing when the option is the last
    // argument.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--vocab") o.vocab = next();
    else if (a == "--out") o.out = next();
    else if (a == "--dump") o.dump = next();
    else if (a == "--layers") o.layers = std::stoi(next());
    else if (a == "--embd") o.embd = std::stoi(next());
    else if (a == "--heads") o.heads = std::stoi(next());
    else if (a == "--kv-heads") o.kv_heads = std::stoi(next());
    else if (a == "--ff") o.ff = std::stoi(next());
    else if (a == "--seed") o.seed = std::stoi(next());
    else if (a == "--separate-output") o.separate_output = true;
    else if (a == "--pad-to") o.pad_to = std::stoull(next());
    else if (a == "--type") {
      std::string t = next();
      // GGML_TYPE_COUNT serves as the not-recognised marker for the check below.
      o.type = t == "f32" ? GGML_TYPE_F32 : t == "f16" ? GGML_TYPE_F16 : t == "q8_0" ? GGML_TYPE_Q8_0 : GGML_TYPE_COUNT;
      if (o.type == GGML_TYPE_COUNT) fail("unknown type " + t);
    } else fail("unknown option " + a);
  }
  return o;
}

// These deleters let unique_ptr release the library contexts on normal returns from dump and main;
// fail exits without running them.
struct GgufFree {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
struct GgmlFree {
  void operator()(ggml_context* c) const { ggml_free(c); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;
using GgmlPtr = std::unique_ptr<ggml_context, GgmlFree>;

void dump(const std::string& file) {
  // Reading with no_alloc true loads only keys and tensor descriptions, not tensor data.
  gguf_init_params params{true, nullptr};
  GgufPtr ctx(gguf_init_from_file(file.c_str(), params));
  if (!ctx) fail("cannot read " + file);
  for (int64_t i = 0; i < gguf_get_n_kv(ctx.get()); ++i) {
    const auto type = gguf_get_kv_type(ctx.get(), i);
    std::printf("%s: %s", gguf_get_key(ctx.get(), i), gguf_type_name(type));
    if (type == GGUF_TYPE_STRING) std::printf(" = %s", gguf_get_val_str(ctx.get(), i));
    // Array values are not printed, only their length.
    if (type == GGUF_TYPE_ARRAY) std::printf(" [%zu]", gguf_get_arr_n(ctx.get(), i));
    if (type == GGUF_TYPE_BOOL) std::printf(" = %d", gguf_get_val_bool(ctx.get(), i));
    if (type == GGUF_TYPE_UINT32) std::printf(" = %u", gguf_get_val_u32(ctx.get(), i));
    if (type == GGUF_TYPE_INT32) std::printf(" = %d", gguf_get_val_i32(ctx.get(), i));
    if (type == GGUF_TYPE_FLOAT32) std::printf(" = %g", gguf_get_val_f32(ctx.get(), i));
    std::printf("\n");
  }
  std::printf("tensors: %lld\n", static_cast<long long>(gguf_get_n_tensors(ctx.get())));
}

// One entry per output tensor; ne lists dimensions with the row length first, and each value is
// drawn as offset + scale · N(0, 1).
struct TensorPlan {
  std::string name;
  std::vector<int64_t> ne;
  ggml_type type;
  float scale;   // standard deviation of the random values
  float offset;  // added to every value (norm weights around 1)
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  if (!o.dump.empty()) {
    dump(o.dump);
    return 0;
  }
  if (o.vocab.empty() || o.out.empty()) fail("need --vocab and --out");
  // With the defaults, 64 / 4 = 16 values per head and 4 / 2 = 2 query heads per key/value head.
  if (o.embd % o.heads || o.heads % o.kv_heads) fail("heads must divide embd, kv heads must divide heads");

  gguf_init_params vocab_params{true, nullptr};
  GgufPtr vocab(gguf_init_from_file(o.vocab.c_str(), vocab_params));
  if (!vocab) fail("cannot read " + o.vocab);
  const int64_t tokens_key = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
  if (tokens_key < 0) fail("no tokenizer.ggml.tokens in " + o.vocab);
  // The vocabulary size is the length of the token array and sets the row count of the embedding
  // and output matrices.
  const int64_t n_vocab = static_cast<int64_t>(gguf_get_arr_n(vocab.get(), tokens_key));

  GgufPtr out(gguf_init_empty());
  // Keep only the tokenizer from the vocabulary file; the model's own keys follow.
  gguf_set_kv(out.get(), vocab.get());
  // After copying every key, walk from the end so that removing a key does not shift the indices
  // still to be visited; only tokenizer.* keys remain.
  for (int64_t j = gguf_get_n_kv(out.get()) - 1; j >= 0; --j) {
    const std::string key = gguf_get_key(out.get(), j);
    if (key.rfind("tokenizer.", 0) != 0) gguf_remove_key(out.get(), key.c_str());
  }
  gguf_set_val_bool(out.get(), "tokenizer.ggml.add_bos_token", false);
  gguf_set_val_str(out.get(), "general.architecture", "qwen2");
  gguf_set_val_str(out.get(), "general.name", "random-weight test model");
  // Tensor offsets computed later are aligned to this value, and the writing loop pads up to them.
  gguf_set_val_u32(out.get(), "general.alignment", 32);
  gguf_set_val_u32(out.get(), "qwen2.context_length", 32768);
  gguf_set_val_u32(out.get(), "qwen2.embedding_length", o.embd);
  gguf_set_val_u32(out.get(), "qwen2.block_count", o.layers);
  gguf_set_val_u32(out.get(), "qwen2.feed_forward_length", o.ff);
  gguf_set_val_u32(out.get(), "qwen2.attention.head_count", o.heads);
  gguf_set_val_u32(out.get(), "qwen2.attention.head_count_kv", o.kv_heads);
  gguf_set_val_f32(out.get(), "qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
  // Without it the library silently uses 10000; Qwen2 files carry 1000000.
  gguf_set_val_f32(out.get(), "qwen2.rope.freq_base", 1000000.0f);

  // kv is the key/value projection width, with the defaults 64 / 4 · 2 = 32; w = 1 / sqrt(64) =
  // 0.125 scales the projections.
  const int64_t e = o.embd, kv = o.embd / o.heads * o.kv_heads, ff = o.ff;
  const float w = 1.0f / std::sqrt(static_cast<float>(e));
  std::vector<TensorPlan> plan;
  plan.push_back({"token_embd.weight", {e, n_vocab}, o.type, 1.0f, 0});
  plan.push_back({"output_norm.weight", {e}, GGML_TYPE_F32, 0.05f, 1});
  // Without --separate-output no output matrix is written, only the token embedding.
  if (o.separate_output) plan.push_back({"output.weight", {e, n_vocab}, o.type, 2.0f * w, 0});
  for (int l = 0; l < o.layers; ++l) {
    const std::string b = "blk." + std::to_string(l) + ".";
    plan.push_back({b + "attn_norm.weight", {e}, GGML_TYPE_F32, 0.05f, 1});
    plan.push_back({b + "attn_q.weight", {e, e}, o.type, w, 0});
    plan.push_back({b + "attn_k.weight", {e, kv}, o.type, w, 0});
    plan.push_back({b + "attn_v.weight", {e, kv}, o.type, w, 0});
    plan.push_back({b + "attn_q.bias", {e}, GGML_TYPE_F32, 0.1f, 0});
    plan.push_back({b + "attn_k.bias", {kv}, GGML_TYPE_F32, 0.1f, 0});
    plan.push_back({b + "attn_v.bias", {kv}, GGML_TYPE_F32, 0.1f, 0});
    plan.push_back({b + "attn_output.weight", {e, e}, o.type, w, 0});
    plan.push_back({b + "ffn_norm.weight", {e}, GGML_TYPE_F32, 0.05f, 1});
    plan.push_back({b + "ffn_gate.weight", {e, ff}, o.type, w, 0});
    plan.push_back({b + "ffn_up.weight", {e, ff}, o.type, w, 0});
    plan.push_back({b + "ffn_down.weight", {ff, e}, o.type, 1.0f / std::sqrt(static_cast<float>(ff)), 0});
  }

  // no_alloc is true: this context holds only tensor headers, one per plan entry plus one spare,
  // and never their data.
  ggml_init_params meta_params{ggml_tensor_overhead() * (plan.size() + 1), nullptr, true};
  GgmlPtr meta(ggml_init(meta_params));
  for (const auto& t : plan) {
    ggml_tensor* tensor = t.ne.size() == 1 ? ggml_new_tensor_1d(meta.get(), t.type, t.ne[0])
                                           : ggml_new_tensor_2d(meta.get(), t.type, t.ne[0], t.ne[1]);
    ggml_set_name(tensor, t.name.c_str());
    // Adding tensors in plan order makes tensor index i in the file correspond to plan[i] in the
    // writing loop.
    gguf_add_tensor(out.get(), tensor);
  }

  std::FILE* file = std::fopen(o.out.c_str(), "wb");
  if (!file) fail("cannot create " + o.out);
  // The metadata block, keys and tensor descriptions included, is written first; the tensor data
  // follows it.
  std::vector<char> header(gguf_get_meta_size(out.get()));
  gguf_get_meta_data(out.get(), header.data());
  std::fwrite(header.data(), 1, header.size(), file);

  // A fixed seed makes the weights repeat for the same options and the same build.
  std::mt19937 rng(o.seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  size_t written = 0;
  for (int64_t i = 0; i < gguf_get_n_tensors(out.get()); ++i) {
    const TensorPlan& t = plan[static_cast<size_t>(i)];
    const int64_t n_per_row = t.ne[0], rows = t.ne.size() > 1 ? t.ne[1] : 1;
    // Only one tensor's values and encoded bytes are held at a time; both vectors are freed each
    // iteration.
    std::vector<float> values(static_cast<size_t>(n_per_row * rows));
    for (float& v : values) v = t.offset + t.scale * normal(rng);
    std::vector<char> data(gguf_get_tensor_size(out.get(), i));
    if (t.type == GGML_TYPE_F32) std::memcpy(data.data(), values.data(), data.size());
    else if (t.type == GGML_TYPE_F16) {
      ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(data.data()), n_per_row * rows);
    } else {
      // Quantizes all rows starting at row 0, with no importance weights.
      ggml_quantize_chunk(t.type, values.data(), data.data(), 0, rows, n_per_row, nullptr);
    }
    const size_t offset = gguf_get_tensor_offset(out.get(), i);
    // written counts bytes since the end of the metadata, the same base the offsets use, so each
    // gap is zero-filled up to the next aligned start.
    if (offset > written) {
      std::vector<char> pad(offset - written, 0);
      std::fwrite(pad.data(), 1, pad.size(), file);
    }
    std::fwrite(data.data(), 1, data.size(), file);
    written = offset + data.size();
  }
  // Checking after the flush catches write errors that the unchecked fwrite calls left in the
  // stream.
  if (std::fflush(file) != 0 || std::ferror(file)) fail("cannot write " + o.out);
  std::fclose(file);

  if (o.pad_to) {
    // The library ignores bytes after the tensor data, so a file can be made to any catalog size.
    const auto size = std::filesystem::file_size(o.out);
    if (size > o.pad_to) fail("model is larger than --pad-to: " + std::to_string(size));
    // Extends the file with zero bytes to exactly pad_to; a model already larger has stopped the
    // tool above.
    std::filesystem::resize_file(o.out, o.pad_to);
  }
  // written covers the tensor data and the padding between tensors, not the metadata or the
  // --pad-to extension.
  std::printf("%s: %lld tokens, %zu bytes of tensors\n", o.out.c_str(), static_cast<long long>(n_vocab), written);
  return 0;
}
