// The built-in list of model files the application can download and use, and the one presence test
// that decides everywhere whether a model can be used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace brivel {

struct ModelFile {
  std::string_view file;    // name inside the models folder; case-exact
  std::string_view url;     // HTTPS download address
  std::string_view digest;  // SHA-256 of the whole file, 64 lower-case hex digits
  std::uint64_t size;       // exact size in bytes
};

inline constexpr ModelFile kMainModel{
    "qwen2.5-0.5b-instruct-q8_0.gguf",
    "https://huggingface.co/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf",
    "ca59ca7f13d0e15a8cfa77bd17e65d24f6844b554a7b6c12e07a5f89ff76844e",
    675710816,
};

inline constexpr ModelFile kCarefulInstructModel{
    "qwen2.5-1.5b-instruct-q6_k.gguf",
    "https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q6_k.gguf",
    "e16d94f3b1eb243f6f6be9eee51090ef5dfd741324394fd5b6e0e425c33df5c7",
    1464178720,
};

// The upper-case spelling is the published one; never case-fold it.
inline constexpr ModelFile kCarefulBaseModel{
    "Qwen2.5-1.5B.Q6_K.gguf",
    "https://huggingface.co/QuantFactory/Qwen2.5-1.5B-GGUF/resolve/main/Qwen2.5-1.5B.Q6_K.gguf",
    "8a1b5340fcbe775131ee27f681c05542c5942f7f9e8aa61b4755726459927a6e",
    1272739392,
};

inline constexpr std::string_view kMainModelName = "Qwen2.5-0.5B-Instruct (Q8_0 GGUF)";
inline constexpr std::string_view kCarefulModelName = "Qwen2.5-1.5B base + Instruct (Q6_K GGUF)";
inline constexpr std::string_view kModelLicense = "Apache-2.0";
inline constexpr std::uint64_t kCarefulTotalSize = kCarefulInstructModel.size + kCarefulBaseModel.size;

// The models folder inside the data folder. Not created here; the downloader creates it.
std::filesystem::path models_dir_of(const std::filesystem::path& data_folder);

// models_dir joined with the entry's file name, as the native (byte) path.
std::filesystem::path model_path(const std::filesystem::path& models_dir, const ModelFile& entry);

// The entry's partial download: its file name followed by ".part".
std::filesystem::path partial_path(const std::filesystem::path& models_dir, const ModelFile& entry);

// True when the file exists (links followed) as a regular file of exactly the catalog size. Looks
// at the length only; the digest is checked once, at download. Any failure to look answers false.
bool model_present(const std::filesystem::path& models_dir, const ModelFile& entry);

// Both files of the careful pair are present.
bool careful_pair_present(const std::filesystem::path& models_dir);

}  // namespace brivel
