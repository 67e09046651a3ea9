// The data folder under which every file of the application lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace brivel {

inline constexpr std::string_view kAppIdentifier = "com.ardonix.brivel";

struct DataFolderEnv {
  std::optional<std::string> xdg_data_home;    // $XDG_DATA_HOME
  std::optional<std::string> home;             // $HOME, else the password database
  std::optional<std::string> xdg_runtime_dir;  // $XDG_RUNTIME_DIR
  std::filesystem::path temp_dir = "/tmp";
  unsigned uid = 0;
};

DataFolderEnv current_data_folder_env();

// The user's data home (XDG) joined with the application identifier. When no data home can be
// resolved, a private per-user folder: /tmp is shared, so its root would let other users plant or
// read our files. Never fails.
std::filesystem::path resolve_data_folder(const DataFolderEnv& env);

// Takes group and other access away from an existing data folder owned by `uid`: a folder made by
// an older version or by hand may be open to every user, and it holds the pairing code and saved
// texts. A folder we do not own, or a path that is not a folder, is left alone; a missing one is
// not created (the pairing-code step creates it 0700). Failures are not reported.
void restrict_data_folder(const std::filesystem::path& folder, unsigned uid);

// Everything of ours that killed writes left in the data folder: samples rewrites in its feedback
// folder and settings writes beside settings.json. Links out of the data folder are not followed.
// Run at start, and by a save that ran out of space before it tries once more.
void remove_stale_temporaries_in(const std::filesystem::path& data_folder);

}  // namespace brivel
