// LmState: the one shared record through which the core manages the local models, and LmStatus,
// the snapshot of it that the page sees.
//
// Shared by reference count between the registered states, the download threads and a running
// scorer. Four locks, always taken in this order:
//   status -> main_model          (switching the main model off unloads it under status)
//   last_score -> main_model      (the scorer holds last_score for its whole run)
//   last_score -> status -> main_model       (a scorer that has just loaded the main model reads
//                                            its switch and unloads it when it is off)
//   last_score -> careful_models -> status   (a scorer that has just loaded the pair reads the
//                                            careful switch before keeping it)
// Otherwise status is never taken while another of the four is held, and careful_models is never
// taken while status is held. Work that can fail is done outside the locks; under a lock only
// assignments that cannot throw, so no holder leaves a half-changed state behind.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

struct llama_model;

namespace brivel {

class Shell;

// A loaded model shared by reference count: a scoring run takes its own reference, so a model
// released from the state during a run is freed when the run ends.
using ModelHandle = std::shared_ptr<llama_model>;

struct CarefulPair {
  ModelHandle base;
  ModelHandle instruct;
};

// One scored token: its span in UTF-16 code units of the text as received, end exclusive, and the
// natural-log probability the main model gives it after the tokens before it.
struct LmToken {
  std::uint64_t s = 0;
  std::uint64_t e = 0;
  float ll = 0;
  bool operator==(const LmToken&) const = default;
};

struct LmScore {
  float ll = 0;  // mean of the tokens' ll
  float fd = 0;  // curvature score
  std::uint64_t n = 0;
  std::uint64_t ms = 0;
  std::vector<LmToken> tokens;
  std::optional<float> bino;  // careful check's two-model score
  bool operator==(const LmScore&) const = default;
};

struct ScoreCacheEntry {
  std::uint64_t text_hash = 0;
  bool careful = false;  // whether the careful pair was to run, not whether bino came out
  LmScore score;
};

// Download slots: 0 the main model, 1 the careful pair (both files on one scale).
inline constexpr int kMainSlot = 0;
inline constexpr int kCarefulSlot = 1;

struct LmStatusFields {
  std::optional<std::string> error;          // last download failure of the main model
  std::optional<std::string> careful_error;  // ... of the careful pair
  std::array<std::uint64_t, 2> downloaded{0, 0};
  bool model_enabled = false;
  bool careful_enabled = false;
  bool downloading = false;
  bool careful_downloading = false;
};

struct LmState {
  explicit LmState(std::filesystem::path models_folder) : models_dir(std::move(models_folder)) {}
  LmState(const LmState&) = delete;
  LmState& operator=(const LmState&) = delete;

  const std::filesystem::path models_dir;
  // The one cancel request for both downloads; only its own value matters.
  std::atomic<bool> cancel{false};

  std::mutex status_mutex;
  LmStatusFields status;  // guarded by status_mutex

  std::mutex main_model_mutex;
  ModelHandle main_model;  // guarded by main_model_mutex

  std::mutex careful_models_mutex;
  std::optional<CarefulPair> careful_models;  // guarded by careful_models_mutex; both or neither

  std::mutex last_score_mutex;
  std::optional<ScoreCacheEntry> last_score;  // guarded by last_score_mutex
};

// The setup step's seam: reads settings.json from the data folder and makes the state over its
// "models" folder (not created here). Never fails: an unreadable file gives both switches off.
std::shared_ptr<LmState> create_lm_state(const std::filesystem::path& data_folder);

// Drop the state's handles (each under its own lock). A run that holds a handle keeps the model
// until it ends. Callers: the switch setters and the removes. Never call with last_score held;
// release_main_model may be called with status held, release_careful_models may not.
void release_main_model(LmState& state);
void release_careful_models(LmState& state);

struct CarefulStatus {
  std::string state;
  bool enabled = false;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  std::string name;
  std::string license;
  std::uint64_t bytes = 0;
  std::array<std::string, 2> sources;  // instruct file's address, then the base file's
  bool operator==(const CarefulStatus&) const = default;
};

struct LmStatus {
  std::string state;  // "downloading", "ready", "absent" or "error"
  bool enabled = false;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  std::string name;
  std::string license;
  std::string url;
  std::uint64_t bytes = 0;
  std::string path;  // the main model file, as display text (valid UTF-8)
  CarefulStatus careful;
  bool operator==(const LmStatus&) const = default;
};

// Takes status for the whole build, file checks included. Cannot fail: a file that cannot be
// examined counts as not there. Must not be called with status held.
LmStatus build_lm_status(LmState& state);

// The same snapshot from fields the caller already holds under status.
LmStatus build_lm_status_locked(const LmState& state, const LmStatusFields& fields);

// JSON form, keys in the record's order; absent errors are null.
Json lm_status_json(const LmStatus& status);

// Sends "lm-status" to every window. Safe from any thread. Returns whether sending worked.
bool emit_lm_status(Shell& app, const LmStatus& status);

// Sets a slot's byte counter under status (the downloader's progress).
void set_downloaded(LmState& state, int slot, std::uint64_t bytes);

}  // namespace brivel
