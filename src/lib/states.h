// The shared states that commands look up. Each is registered once at start-up (Live by the entry,
// the others by the setup step); an unset member means "not registered".
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace brivel {

struct LmState;  // src/lm/lm_state.h

using Live = std::atomic<bool>;

struct ExtToken {
  std::string code;
};

// The samples writes of one data folder that wait for another instance's lock (lib/feedback_commands.h).
struct SamplesQueue;
std::shared_ptr<SamplesQueue> make_samples_queue();

struct FeedbackStore {
  std::filesystem::path data_folder;
  // Fixed like the path; what waits in it is guarded inside.
  std::shared_ptr<SamplesQueue> queue = make_samples_queue();
};

struct States {
  std::shared_ptr<Live> live;
  std::optional<ExtToken> ext_token;
  std::optional<FeedbackStore> feedback_store;
  std::shared_ptr<LmState> lm;
};

}  // namespace brivel
