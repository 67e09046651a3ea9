/*
 * Picks and prepares the folder holding the application's files: current_data_folder_env snapshots
 * the environment, resolve_data_folder chooses a path from it, restrict_data_folder tightens an
 * existing folder's mode, and remove_stale_temporaries_in clears leftovers of interrupted writes.
 */
#include "lib/data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/samples.h"
#include "lib/stale_temporaries.h"
#include "lm/settings.h"

namespace brivel {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool usable_absolute(const std::optional<std::string>& dir) {
  return dir && !dir->empty() && std::filesystem::path(*dir).is_absolute();
}

// A folder we own with no access for anyone else, created when missing.
bool private_folder(const std::filesystem::path& dir, unsigned uid) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links, so a link or file at the name, or a folder owned by another user,
  // is refused.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

DataFolderEnv current_data_folder_env() {
  DataFolderEnv env;
  env.xdg_data_home = env_value("XDG_DATA_HOME");
  env.home = env_value("HOME");
  if (!env.home) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
      env.home = std::string(pw->pw_dir);
  }
  env.xdg_runtime_dir = env_value("XDG_RUNTIME_DIR");
  // A relative or empty TMPDIR is ignored and /tmp stays.
  if (auto tmp = env_value("TMPDIR"); usable_absolute(tmp)) env.temp_dir = *tmp;
  env.uid = ::getuid();
  return env;
}

std::filesystem::path resolve_data_folder(const DataFolderEnv& env) {
  const std::string id(kAppIdentifier);
  if (usable_absolute(env.xdg_data_home)) return std::filesystem::path(*env.xdg_data_home) / id;
  if (usable_absolute(env.home)) return std::filesystem::path(*env.home) / ".local" / "share" / id;

  if (usable_absolute(env.xdg_runtime_dir)) return std::filesystem::path(*env.xdg_runtime_dir) / id;
  // For uid 1000 and the default temp folder this is /tmp/<identifier>-1000.
  auto fallback = env.temp_dir / (id + "-" + std::to_string(env.uid));
  if (private_folder(fallback, env.uid)) return fallback;
  // Someone else holds that name: take a fresh folder of our own instead.
  std::string pattern = (env.temp_dir / (id + "-XXXXXX")).string();
  // mkdtemp replaces the six X's with a unique suffix and creates the folder with mode 0700.
  if (char* made = ::mkdtemp(pattern.data()); made != nullptr) return std::filesystem::path(made);
  return fallback;
}

void restrict_data_folder(const std::filesystem::path& folder, unsigned uid) {
  struct stat st {};
  // stat follows links, unlike the lstat in private_folder.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return;
  // The mask 07700 keeps the owner and special bits, so 0755 becomes 0700.
  if ((st.st_mode & 077) != 0) ::chmod(folder.c_str(), st.st_mode & 07700);
}

void remove_stale_temporaries_in(const std::filesystem::path& data_folder) {
  remove_stale_sample_temporaries(data_folder / kFeedbackFolder);
  remove_stale_temporaries(settings_path(data_folder));
}

}  // namespace brivel
