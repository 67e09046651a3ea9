// Temporaries a write keeps beside its file (".<file name>.<pid>.tmp") for the milliseconds before it
// renames or links them into place, and that a killed or crashed write leaves behind.
#pragma once

#include <chrono>
#include <filesystem>

namespace brivel {

// A temporary this old was left by a write that was killed or stopped long ago, whatever process
// now has its id.
inline constexpr std::chrono::seconds kStaleTemporaryAge{10 * 60};

// Removes ".<file name>.<pid>.tmp" files beside `file` of other processes: those whose process is
// gone, and those older than `max_age` (a live id may be a later, unrelated process). Never this
// process's own, never a live writer's fresh one; a link of that name is left alone. Errors ignored.
void remove_stale_temporaries(const std::filesystem::path& file, std::chrono::seconds max_age = kStaleTemporaryAge);

}  // namespace brivel
