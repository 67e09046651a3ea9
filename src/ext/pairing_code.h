// The pairing code shared with the browser companion, kept in "extension-token.txt" in the data
// folder. Read or created once by the setup step; fixed for the run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brivel {

inline constexpr std::string_view kPairingCodeFile = "extension-token.txt";

// A file longer than this is damage, not a code, and is not read into memory: it is the longest code
// that fits the shortest header line carrying it ("x-brv-token:", the code, LF) within the listener's
// kMaxLineBytes, so no longer code could ever be sent to it.
inline constexpr std::size_t kMaxPairingCodeFileBytes = 8'179;

// Reads the code from the file, or makes a new one and writes it (file mode 0600, data folder
// created 0700 when missing). A regular file longer than kMaxPairingCodeFileBytes, or one whose code
// no companion can send (accept_pairing_code), is damaged: it gets a new code written over it.
// Anything at the path that is not a readable regular file (a folder, a pipe, a loop of links) counts
// as unreadable: a new code, and the write then fails quietly, so the code holds for this run only;
// what is there is never removed. A code is read through a link
// but never written through one: a link to a short file, or a dangling one, gets a code for this
// run only, and its target stays as it was. Always yields a code. Ends the process when the system
// random source fails, rather than use a guessable code.
std::string load_or_create_pairing_code(const std::filesystem::path& data_folder);

// True when `text`, trimmed of Unicode white space at both ends, is usable as a code: valid UTF-8 of
// at least 32 bytes with no control character inside (a NUL, a line feed or carriage return, any
// other C0 or C1 control or DEL), since no request header can carry those and a crash can leave
// them. Any printable text is kept as it is. The trimmed text is stored in `code`.
bool accept_pairing_code(std::string_view file_content, std::string& code);

// 32 lower-case hexadecimal digits from 16 bytes of the system's random source.
std::string new_pairing_code();

// Compares a presented code with ours in time that does not depend on where they differ.
bool pairing_codes_equal(std::string_view presented, std::string_view ours);

}  // namespace brivel
