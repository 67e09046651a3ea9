// The pairing code shared with the browser companion, kept in "extension-token.txt" in the data
// folder. Read or created once by the setup step; fixed for the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace brivel {

inline constexpr std::string_view kPairingCodeFile = "extension-token.txt";

// The longest code a companion can send: curl and a browser's fetch write the header as
// "x-brv-token: ", the code and CR LF, and the listener takes lines of at most kMaxLineBytes.
inline constexpr std::size_t kMaxPairingCodeBytes = 8'177;

// A file longer than this is damage, not a code, and is not read into memory: the longest code
// with the CR LF an editor may end it with.
inline constexpr std::size_t kMaxPairingCodeFileBytes = kMaxPairingCodeBytes + 2;

// How long a start waits for another start that holds the data folder's lock. A start holds it for a
// few file operations and two flushes to disk, which a slow stick or a busy disk can stretch to
// seconds; only a stopped start makes another wait this long.
inline constexpr std::chrono::milliseconds kPairingLockWait{30'000};

// Reads the code from the file, or makes a new one (data folder created 0700 when missing). A usable
// code is simply read; everything else happens under a lock on the data folder that every start
// takes (waiting up to `lock_wait` for another start; where the file system has no such locks,
// without it, and a damaged file changed in the last 2 s is first given that time to become a code),
// and the code used is the one read back from the file once placed. A new code is
// written whole to a temporary of this process's own beside the file (".extension-token.txt.<pid>.tmp",
// 0600), flushed to disk and linked into place only where no file is; where the file system has no
// hard links it is renamed into place by a rename that refuses to replace, and where it has neither,
// the file itself is created exclusively and written (a start killed meanwhile leaves a short file,
// which the next start replaces). So a crash leaves no usable partial code, every start on the folder
// reads the same code, and when instances start at once they all use the one code on file.
// Temporaries that killed starts of other processes left are removed first
// (remove_stale_temporaries). A regular file longer than kMaxPairingCodeFileBytes, or one whose code
// no companion can send (accept_pairing_code), is damaged: it is moved to that temporary and removed
// (another instance's code found there instead is put back), then a new code is placed. A read-only
// damaged file is left as it is, and so is anything at the path that is not a readable regular file
// (a folder, a pipe, a loop of links): a new code for this run only; what is there is never removed.
// A code is read through a link but never written through one: a link to a short file, or a dangling
// one, gets a code for this run only, and its target stays as it was. When no file can be written (a
// full disk, a read-only folder), or another start holds the lock past `lock_wait`, the code also
// holds for this run only and the file stays as it was. Always yields a code. Ends the process when
// the system random source fails, rather than use a guessable code.
std::string load_or_create_pairing_code(const std::filesystem::path& data_folder,
                                        std::chrono::milliseconds lock_wait = kPairingLockWait);

// True when `file_content`, trimmed of Unicode white space at both ends, is usable as a code: valid
// UTF-8 whose trimmed text is 32 to kMaxPairingCodeBytes bytes of printable ASCII (space to "~"). A
// companion cannot send anything else: no header carries a control character, a browser refuses
// characters above U+00FF and sends Latin-1 as single bytes the listener refuses as invalid
// UTF-8, and a byte-order mark or a zero-width space would be invisible where the user copies the
// code from. The trimmed text is stored in `code`.
bool accept_pairing_code(std::string_view file_content, std::string& code);

// 32 lower-case hexadecimal digits from 16 bytes of the system's random source.
std::string new_pairing_code();

// Compares a presented code with ours in time that does not depend on where they differ.
bool pairing_codes_equal(std::string_view presented, std::string_view ours);

}  // namespace brivel
