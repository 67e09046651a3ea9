// Temporaries a write keeps beside its file (".<file name>.<pid>.tmp") for the milliseconds before it
// renames or links them into place, and that a killed or crashed write leaves behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace brivel {

// A temporary this old was left by a write that was killed or stopped long ago, whatever process
// now has its id.
inline constexpr std::chrono::seconds kStaleTemporaryAge{10 * 60};

// Removes ".<file name>.<pid>.tmp" files beside `file` of other processes: those whose process is
// gone, and those older than `max_age` (a live id may be a later, unrelated process). Never this
// process's own, never a live writer's fresh one; a link of that name is left alone. Errors ignored.
void remove_stale_temporaries(const std::filesystem::path& file, std::chrono::seconds max_age = kStaleTemporaryAge);

// What a name in a folder is: not one of ours (nullopt), or ours with the writer's process id, 0
// when the name carries none (then only its age tells).
using TemporaryWriter = std::function<std::optional<pid_t>(std::string_view name)>;

// The rule behind both: removes the regular files of `folder` that `writer_of` calls ours and whose
// writer is gone, or that are older than `max_age`; never this process's own. With `follow_link`
// false a `folder` that is a link is left alone. At most kMaxNamesLooked names are looked at, so a
// folder filled with names cannot hold up the caller.
void remove_stale_files(const std::filesystem::path& folder, const TemporaryWriter& writer_of,
                        std::chrono::seconds max_age = kStaleTemporaryAge, bool follow_link = true);
inline constexpr int kMaxNamesLooked = 4096;

// The process id that `digits` spells in decimal, if it spells one.
std::optional<pid_t> parse_pid(std::string_view digits);

}  // namespace brivel
