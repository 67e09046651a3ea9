#include "lib/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <string>
#include <vector>


namespace brivel {

std::optional<pid_t> parse_pid(std::string_view digits) {
  pid_t pid = 0;
  const auto [end, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || digits.front() == '-' || digits.front() == '+' || parsed != std::errc() ||
      end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

void remove_stale_files(const std::filesystem::path& folder, const TemporaryWriter& writer_of, std::chrono::seconds max_age,
                        bool follow_link) {
  // Every name is taken relative to the folder opened once, so a folder swapped for a link meanwhile
  // leads nowhere else.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (dir_fd < 0) return;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  const pid_t self = ::getpid();
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> stale;
  for (int looked = 0; looked < kMaxNamesLooked; ++looked) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    const std::optional<pid_t> writer = writer_of(name);
    if (!writer || *writer == self) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A live id may be our writer still at work, or a later process that took the id: only age
    // tells them apart, so a live id's file goes only once it is old.
    const bool writer_gone = *writer > 0 && ::kill(*writer, 0) != 0 && errno == ESRCH;
    if (writer_gone || now - st.st_mtime > max_age.count()) stale.emplace_back(name);
  }
  for (const auto& name : stale) ::unlinkat(dir_fd, name.c_str(), 0);
  ::closedir(dir);
}

void remove_stale_temporaries(const std::filesystem::path& file, std::chrono::seconds max_age) {
  const std::string prefix = "." + file.filename().string() + ".";
  const std::string suffix = ".tmp";
  remove_stale_files(
      file.parent_path(),
      [&](std::string_view name) -> std::optional<pid_t> {
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
          return std::nullopt;
        }
        return parse_pid(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
      },
      max_age);
}

}  // namespace brivel
