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

}  // namespace brivel
