#include "lib/stale_temporaries.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>

namespace brivel {

void remove_stale_temporaries(const std::filesystem::path& file, std::chrono::seconds max_age) {
  const std::string prefix = "." + file.filename().string() + ".";
  const std::string suffix = ".tmp";
  const auto now = std::filesystem::file_time_type::clock::now();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
    const std::string_view digits = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    pid_t pid = 0;
    const auto [end_of_number, parsed] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (parsed != std::errc() || end_of_number != digits.data() + digits.size() || pid <= 0 || pid == ::getpid()) continue;
    std::error_code age_error;
    const auto written = std::filesystem::last_write_time(it->path(), age_error);
    if (age_error || it->is_symlink(age_error)) continue;
    const bool writer_gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (writer_gone || now - written > max_age) ::unlink(it->path().c_str());
  }
}

}  // namespace brivel
