#include "ext/pairing_code.h"

#include "ext/companion_listener.h"
#include "ext/companion_request.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <utility>
#include <vector>

namespace brivel {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PairingCode : public ::testing::Test {
 protected:
  void SetUp() override {
    // TMPDIR chooses the file system the cases run on.
    std::string tmpl = (std::filesystem::temp_directory_path() / "brivel-pc-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << tmpl;
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

const std::regex kNewCode("^[0-9a-f]{32}$");

// Every character from "!" to "~", with spaces inside, where trimming leaves them.
std::string every_printable_ascii() {
  std::string text = "!";
  for (char c = '"'; c <= '~'; ++c) text += std::string(c == 'a' || c == 'A' ? " " : "") + c;
  return text;
}

// The names in a folder.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// What the file system under a process lacks, made so for that process alone by a seccomp filter:
// hard links fail with `link_error` (FAT answers EPERM, network shares EOPNOTSUPP, ...), without
// `rename_noreplace` a rename that refuses to replace is not understood (EINVAL, as FUSE answers),
// and without `locks` a folder cannot be locked (ENOLCK, as some network shares answer).
struct Lacks {
  int link_error = 0;  // 0: hard links work
  bool rename_noreplace = true;
  bool locks = true;
};

// Installs a filter giving each listed system call its action, every other one allowed; with
// `listener`, the filter's notification descriptor. False when the filter cannot be installed.
bool install_filter(const std::vector<std::pair<long, std::uint32_t>>& actions, int* listener = nullptr) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
  std::vector<sock_filter> program{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const auto& [call, action] : actions) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const long fd = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                            listener != nullptr ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &fprog);
  if (fd < 0) return false;
  if (listener != nullptr) *listener = static_cast<int>(fd);
  return true;
}

// The system calls that link or rename a file.
std::vector<long> linking_and_renaming_calls() {
  return {
#ifdef SYS_link
      SYS_link,
#endif
#ifdef SYS_rename
      SYS_rename,
#endif
      SYS_linkat, SYS_renameat, SYS_renameat2};
}

bool lack_in_this_process(const Lacks& lacks) {
  std::vector<std::pair<long, std::uint32_t>> actions;
  if (lacks.link_error != 0) {
    const std::uint32_t refuse = SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(lacks.link_error) & SECCOMP_RET_DATA);
#ifdef SYS_link
    actions.emplace_back(SYS_link, refuse);
#endif
    actions.emplace_back(SYS_linkat, refuse);
  }
  if (!lacks.rename_noreplace) actions.emplace_back(SYS_renameat2, SECCOMP_RET_ERRNO | EINVAL);
  if (!lacks.locks) actions.emplace_back(SYS_flock, SECCOMP_RET_ERRNO | ENOLCK);
  return actions.empty() || install_filter(actions);
}

TEST_F(PairingCode, FileContents) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  const std::string printable = every_printable_ascii();
  struct Case {
    const char* name;
    std::string content;
    bool kept;           // the trimmed content is the code and the file is untouched
    std::string code;    // when kept
  };
  const Case cases[] = {
      {"32 digits and a line end", hex32 + "\n", true, hex32},
      {"40 non-hex characters", "  " + std::string(40, 'Z') + "\t", true, std::string(40, 'Z')},
      {"unicode spaces trimmed", "\u3000" + hex32 + "\u00a0", true, hex32},
      {"31 characters", hex32.substr(1), false, ""},
      {"only white space", "   \n\t  ", false, ""},
      {"empty", "", false, ""},
      {"invalid utf-8", hex32 + "\xff", false, ""},
      // A code no request header can carry cannot pair, and a crash can leave such bytes.
      {"32 NUL bytes", std::string(32, '\0'), false, ""},
      {"a line feed inside", hex32.substr(0, 16) + "\n" + hex32.substr(16), false, ""},
      {"a carriage return inside", hex32.substr(0, 16) + "\r" + hex32.substr(16), false, ""},
      {"a tab inside", hex32.substr(0, 16) + "\t" + hex32.substr(16), false, ""},
      {"a NUL after the code", hex32 + std::string(1, '\0'), false, ""},
      {"DEL inside", hex32 + "\x7f" + hex32, false, ""},
      {"a C1 control inside", hex32 + "\u0085" + hex32, false, ""},
      {"CR LF after the code", hex32 + "\r\n", true, hex32},
      {"every printable ASCII character", printable, true, printable},
      // A browser refuses header values above U+00FF and sends Latin-1 as bytes the listener
      // refuses; a byte-order mark or a zero-width space is invisible in the companion dialog.
      {"a byte-order mark in front", "\ufeff" + hex32, false, ""},
      {"a zero-width space inside", hex32.substr(0, 16) + "\u200b" + hex32.substr(16), false, ""},
      {"a line separator inside", hex32.substr(0, 16) + "\u2028" + hex32.substr(16), false, ""},
      {"a no-break space inside", hex32.substr(0, 16) + "\u00a0" + hex32.substr(16), false, ""},
      {"a Latin-1 letter", hex32 + "\u00e9", false, ""},
      {"CJK text", hex32 + "\u4f60\u597d", false, ""},
      {"the longest code a companion can send", std::string(kMaxPairingCodeBytes, 'Z'), true,
       std::string(kMaxPairingCodeBytes, 'Z')},
      {"one byte over the longest code", std::string(kMaxPairingCodeBytes + 1, 'Z'), false, ""},
      {"the longest code and CR LF", std::string(kMaxPairingCodeBytes, 'Z') + "\r\n", true,
       std::string(kMaxPairingCodeBytes, 'Z')},
      {"one byte over the largest file", std::string(kMaxPairingCodeFileBytes + 1, 'Z'), false, ""},
      {"a code and white space over the largest file", hex32 + std::string(kMaxPairingCodeFileBytes, ' '), false, ""},
  };
  for (const auto& c : cases) {
    auto folder = root_ / c.name;
    std::filesystem::create_directories(folder);
    auto path = folder / "extension-token.txt";
    std::ofstream(path, std::ios::binary) << c.content;
    auto code = load_or_create_pairing_code(folder);
    if (c.kept) {
      EXPECT_EQ(code, c.code) << c.name;
      EXPECT_EQ(read_file(path), c.content) << c.name;
    } else {
      EXPECT_TRUE(std::regex_match(code, kNewCode)) << c.name;
      EXPECT_EQ(read_file(path), code) << c.name << ": written without a line end";
    }
    EXPECT_EQ(names_in(folder), std::set<std::string>{"extension-token.txt"}) << c.name << ": no temporary left";
  }
}

TEST_F(PairingCode, CreatesPrivateFolderAndFile) {
  auto folder = root_ / "a" / "b";
  auto code = load_or_create_pairing_code(folder);
  EXPECT_TRUE(std::regex_match(code, kNewCode));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "extension-token.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_or_create_pairing_code(folder), code) << "the second start reads the same code";
}

// Runs `body` in a child process as the user nobody when the test runs as root (root writes a
// read-only file all the same), after handing it `folder`; gives what `body` returned.
std::string as_unprivileged_user(const std::filesystem::path& folder, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return "lchown failed";
  }
  if (::chown(folder.c_str(), kNobody, kNobody) != 0) return "chown failed";
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string result = "could not become nobody";
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) result = body();
    (void)!::write(out[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

TEST_F(PairingCode, UnwritableFileStillYieldsACodeForTheRun) {
  auto path = root_ / "extension-token.txt";
  std::ofstream(path) << "short";
  ::chmod(path.c_str(), 0400);
  const std::string codes = as_unprivileged_user(root_, [&] {
    return load_or_create_pairing_code(root_) + " " + load_or_create_pairing_code(root_);
  });
  ASSERT_EQ(codes.size(), 65u) << codes;
  const std::string first = codes.substr(0, 32), second = codes.substr(33);
  EXPECT_TRUE(std::regex_match(first, kNewCode));
  EXPECT_TRUE(std::regex_match(second, kNewCode));
  EXPECT_NE(first, second) << "nothing was saved, so the next start makes another";
  EXPECT_EQ(read_file(path), "short");
}

// Something at the path that cannot hold a code: a new code each start, and whatever is there
// stays as it was (a folder may hold the user's own files; a link's target is nobody's business).
TEST_F(PairingCode, UnreadablePathGivesANewCodeAndIsLeftAlone) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& path);
  };
  const Case cases[] = {
      {"a folder", [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         std::ofstream(p / "keep.txt") << "0123456789abcdef0123456789abcdef";
       }},
      {"a symlink loop", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.filename(), p); }},
      {"a pipe with no writer", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to a short file", [](const std::filesystem::path& p) {
         std::ofstream(p.parent_path() / "short.txt") << "short";
         ::chmod((p.parent_path() / "short.txt").c_str(), 0644);
         std::filesystem::create_symlink("short.txt", p);
       }},
      {"a link to a binary", [](const std::filesystem::path& p) {
         std::filesystem::copy_file("/bin/true", p.parent_path() / "true");
         std::filesystem::create_symlink(p.parent_path() / "true", p);
       }},
      {"a dangling link", [](const std::filesystem::path& p) { std::filesystem::create_symlink("missing.txt", p); }},
      {"a link to a NUL-filled file", [](const std::filesystem::path& p) {
         std::ofstream(p.parent_path() / "nul.txt", std::ios::binary) << std::string(32, '\0');
         std::filesystem::create_symlink("nul.txt", p);
       }},
  };
  for (const auto& c : cases) {
    auto folder = root_ / c.name;
    std::filesystem::create_directories(folder);
    auto path = folder / "extension-token.txt";
    c.make(path);
    const auto type_before = std::filesystem::symlink_status(path).type();
    auto first = load_or_create_pairing_code(folder);
    auto second = load_or_create_pairing_code(folder);
    EXPECT_TRUE(std::regex_match(first, kNewCode)) << c.name;
    EXPECT_NE(first, second) << c.name << ": nothing could be kept, so each start makes its own";
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), type_before) << c.name;
  }
  EXPECT_EQ(read_file(root_ / "a folder" / "extension-token.txt" / "keep.txt"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read_file(root_ / "a link to a short file" / "short.txt"), "short");
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "a link to a short file" / "short.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(read_file(root_ / "a link to a binary" / "true") == read_file("/bin/true")) << "the binary was overwritten";
  EXPECT_FALSE(std::filesystem::exists(root_ / "a dangling link" / "missing.txt"));
  EXPECT_EQ(read_file(root_ / "a link to a NUL-filled file" / "nul.txt"), std::string(32, '\0'));
}

// A huge file at the path is damage: it is measured, not read, so start-up takes neither its time nor
// its size in memory. Run in a child with 64 MiB of data at most, killed after 20 s.
TEST_F(PairingCode, HugeFileIsReadInBoundedTimeAndMemory) {
  for (const std::uintmax_t size : {std::uintmax_t{256} << 20, std::uintmax_t{3} << 30}) {
    const auto folder = root_ / std::to_string(size);
    std::filesystem::create_directories(folder);
    const auto path = folder / "extension-token.txt";
    std::ofstream(path) << std::string(64, 'Z');
    std::filesystem::resize_file(path, size);  // sparse: costs no disk
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      const rlimit data{64 << 20, 64 << 20};
      ::setrlimit(RLIMIT_DATA, &data);
      int code = 99;
      try {
        code = std::regex_match(load_or_create_pairing_code(folder), kNewCode) ? 0 : 1;
      } catch (...) {
      }
      ::_exit(code);
    }
    int status = 0;
    for (int waited_ms = 0; ::waitpid(child, &status, WNOHANG) == 0; waited_ms += 10) {
      if (waited_ms >= 20000) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      ::usleep(10000);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << size << " bytes: status " << status;
    ASSERT_EQ(std::filesystem::file_size(path), 32u) << size << " bytes: the damaged file gets a new code";
    EXPECT_TRUE(std::regex_match(read_file(path), kNewCode));
  }
}

// A child process that waits until every write end of `go` is closed, runs `body` and hands back
// what it returned.
struct Child {
  pid_t pid;
  int out;
};

Child start_child(const int go[2], const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return {-1, -1};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    ::close(go[1]);
    char byte;
    while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const std::string result = body();
    (void)!::write(out[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(out[1]);
  return {pid, out[0]};
}

// What the child handed back; a child still running after 60 s is hung and killed.
std::string finish_child(const Child& child) {
  std::string result;
  char buffer[256];
  for (pollfd ready{child.out, POLLIN, 0}; ::poll(&ready, 1, 60'000) > 0;) {
    const ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n <= 0) break;
    result.append(buffer, static_cast<size_t>(n));
  }
  ::close(child.out);
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  return result;
}

// How a case of instances starting at once begins.
struct AtOnce {
  const char* name;
  bool folder_exists;
  const char* content;  // nullptr: no file
  Lacks lacks;
  int instances;
};

// Rounds of `c` in which the instances, or the file, held different codes. Real processes on one
// folder, released together.
int rounds_that_differ(const std::filesystem::path& root, const AtOnce& c, int rounds) {
  int differing_rounds = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto folder = root / "data";
    if (c.folder_exists) std::filesystem::create_directories(folder);
    if (c.content != nullptr) std::ofstream(folder / "extension-token.txt") << c.content;
    int go[2];
    if (::pipe(go) != 0) return rounds;
    const auto start = [&] {
      return lack_in_this_process(c.lacks) ? load_or_create_pairing_code(folder) : std::string("no filter");
    };
    std::vector<Child> children;
    for (int i = 0; i < c.instances; ++i) children.push_back(start_child(go, start));
    ::close(go[0]);
    ::close(go[1]);
    std::set<std::string> codes;
    for (const Child& child : children) codes.insert(finish_child(child));
    EXPECT_TRUE(std::regex_match(*codes.begin(), kNewCode)) << c.name << ": " << *codes.begin();
    const std::string on_file = read_file(folder / "extension-token.txt");
    if (codes.size() != 1 || on_file != *codes.begin()) {
      ++differing_rounds;
      std::string used;
      for (const auto& code : codes) used += " " + code;
      ADD_FAILURE() << c.name << ", round " << round << ": the instances used" << used << "; the file holds " << on_file;
    }
    EXPECT_EQ(names_in(folder), std::set<std::string>{"extension-token.txt"}) << c.name << ": no temporary left";
    std::filesystem::remove_all(folder);
  }
  return differing_rounds;
}

// Two instances starting at once, with no code yet or a damaged one, settle on one code: the file
// holds it and both use it. Many rounds.
TEST_F(PairingCode, TwoStartsAtOnceAgreeOnOneCode) {
  const AtOnce cases[] = {
      {"no data folder", false, nullptr, {}, 2},
      {"no file", true, nullptr, {}, 2},
      {"a damaged file", true, "short", {}, 2},
  };
  constexpr int kRounds = 100;
  for (const auto& c : cases) {
    EXPECT_EQ(rounds_that_differ(root_, c, kRounds), 0)
        << c.name << ": rounds of " << kRounds << " where the two instances or the file held different codes";
  }
}

// Four instances at once settle on one code too, also where the file system has no hard links, or
// not even a rename that refuses to replace, or no locks (a code then placed by a link or a rename).
TEST_F(PairingCode, FourStartsAtOnceAgreeOnOneCode) {
  const Lacks no_links{EPERM, true}, no_links_nor_noreplace{EOPNOTSUPP, false};
  const AtOnce cases[] = {
      {"no file", true, nullptr, {}, 4},
      {"a damaged file", true, "short", {}, 4},
      {"no hard links, no file", true, nullptr, no_links, 4},
      {"no hard links, a damaged file", true, "short", no_links, 4},
      {"no hard links nor rename without replace, no data folder", false, nullptr, no_links_nor_noreplace, 4},
      {"no hard links nor rename without replace, a damaged file", true, "short", no_links_nor_noreplace, 4},
      {"no locks, no file", true, nullptr, {0, true, false}, 4},
      {"no locks nor hard links, no file", true, nullptr, {EPERM, true, false}, 4},
  };
  constexpr int kRounds = 10;
  for (const auto& c : cases) {
    EXPECT_EQ(rounds_that_differ(root_, c, kRounds), 0)
        << c.name << ": rounds of " << kRounds << " where the instances or the file held different codes";
  }
}

// Where the file system has no hard links (or not even a rename that refuses to replace), a new code
// is still written once and kept: three starts, one code, on file, private.
TEST_F(PairingCode, WithoutHardLinksThreeStartsKeepOneCodeOnFile) {
  struct Case {
    const char* name;
    Lacks lacks;
    const char* content;  // nullptr: no file
  };
  const Case cases[] = {
      {"link refused with EPERM, as on FAT", {EPERM, true}, nullptr},
      {"link unsupported (EOPNOTSUPP)", {EOPNOTSUPP, true}, nullptr},
      {"link not implemented (ENOSYS)", {ENOSYS, true}, nullptr},
      {"link across devices (EXDEV)", {EXDEV, true}, nullptr},
      {"too many links (EMLINK)", {EMLINK, true}, nullptr},
      {"link refused, a damaged file", {EPERM, true}, "short"},
      {"no rename without replace either", {EPERM, false}, nullptr},
      {"no rename without replace either, a damaged file", {EPERM, false}, "short"},
      // A start killed right after it created the file, before it wrote the code.
      {"no rename without replace either, an empty file", {EPERM, false}, ""},
      {"no rename without replace either, half a code", {EPERM, false}, "0123456789abcdef"},
      {"no locks either", {EPERM, false, false}, nullptr},
      {"no locks either, a damaged file", {EPERM, false, false}, "short"},
  };
  for (const auto& c : cases) {
    const auto folder = root_ / c.name;
    std::filesystem::create_directories(folder);
    const auto path = folder / "extension-token.txt";
    if (c.content != nullptr) std::ofstream(path) << c.content;
    std::vector<std::string> codes;
    for (int start = 0; start < 3; ++start) {
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      const Child child = start_child(go, [&] {
        return lack_in_this_process(c.lacks) ? load_or_create_pairing_code(folder) : std::string("no filter");
      });
      ::close(go[0]);
      ::close(go[1]);
      codes.push_back(finish_child(child));
    }
    EXPECT_TRUE(std::regex_match(codes[0], kNewCode)) << c.name << ": " << codes[0];
    EXPECT_EQ(codes, std::vector<std::string>(3, codes[0])) << c.name << ": every start uses the first one's code";
    EXPECT_EQ(read_file(path), codes[0]) << c.name << ": the code is on file";
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    EXPECT_EQ(names_in(folder), std::set<std::string>{"extension-token.txt"}) << c.name << ": no temporary left";
  }
}

// Holds a child's link and rename calls at the test's will (a seccomp notification listener taken
// from the child), so a start can be slowed at any point of its work on the file.
class HeldCalls {
 public:
  // Waits for `pid` to hand over its listener at descriptor `fd`.
  bool take(pid_t pid, int fd) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    for (int waited_ms = 0; listener_ < 0 && waited_ms < 60'000; ++waited_ms) {
      listener_ = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
      if (listener_ < 0) ::usleep(1000);
    }
    ::close(pidfd);
    return listener_ >= 0 && ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes_) == 0;
  }
  ~HeldCalls() {
    if (listener_ >= 0) ::close(listener_);
  }
  // The next call the child makes, held until let_go; false when the child ended first.
  bool next() {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, 60'000) <= 0 || !(ready.revents & POLLIN)) return false;
    request_.assign(sizes_.seccomp_notif, 0);
    return ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, request_.data()) == 0;
  }
  void let_go() {
    std::vector<char> response(sizes_.seccomp_notif_resp, 0);
    auto* answer = reinterpret_cast<seccomp_notif_resp*>(response.data());
    answer->id = reinterpret_cast<const seccomp_notif*>(request_.data())->id;
    answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, answer);
  }

 private:
  int listener_ = -1;
  seccomp_notif_sizes sizes_{};
  std::vector<char> request_;
};

// True once the child has handed back what it returned (the result kept), false after `ms`.
bool finished_within(Child& child, std::string& result, int ms) {
  char buffer[256];
  for (pollfd ready{child.out, POLLIN, 0}; ::poll(&ready, 1, ms) > 0;) {
    const ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n <= 0) return true;
    result.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

// A start slowed inside its replacement of a damaged file, while other instances start and finish
// around it: held at its first link or rename (taking the damaged file away) while two others
// start, then at its second (putting a code in place, or one it took by mistake back) while a
// third starts. Whatever the order, every instance ends with the code the file holds.
TEST_F(PairingCode, AStartSlowedInItsReplacementUsesTheCodeOnFile) {
  struct Case {
    const char* name;
    Lacks lacks;
  };
  const Case cases[] = {{"hard links", {}}, {"no hard links", {EPERM, true}}, {"no rename without replace", {EPERM, false}}};
  constexpr int kListenerFd = 200;
  for (const auto& c : cases) {
    const auto folder = root_ / c.name;
    std::filesystem::create_directories(folder);
    const auto path = folder / "extension-token.txt";
    std::ofstream(path) << "short";
    const auto start = [&] {
      return lack_in_this_process(c.lacks) ? load_or_create_pairing_code(folder) : std::string("no filter");
    };
    const auto start_now = [&] {
      int go[2];
      if (::pipe(go) != 0) return Child{-1, -1};
      const Child child = start_child(go, start);
      ::close(go[0]);
      ::close(go[1]);
      return child;
    };
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    Child slowed = start_child(go, [&] {
      std::vector<std::pair<long, std::uint32_t>> held;
      for (const long call : linking_and_renaming_calls()) held.emplace_back(call, SECCOMP_RET_USER_NOTIF);
      int listener = -1;
      if (!lack_in_this_process(c.lacks) || !install_filter(held, &listener) || ::dup2(listener, kListenerFd) < 0) {
        return std::string("no filter");
      }
      return load_or_create_pairing_code(folder);
    });
    ::close(go[0]);
    ::close(go[1]);
    HeldCalls calls;
    ASSERT_TRUE(calls.take(slowed.pid, kListenerFd)) << c.name;
    std::vector<Child> others;
    std::vector<std::string> results(3);
    for (const int starting : {2, 1}) {
      // A start that places its code by creating the file makes no second such call.
      const bool held = calls.next();
      // The others may finish, or wait for the slowed one: either order must end on one code.
      for (int i = 0; i < starting; ++i) {
        others.push_back(start_now());
        finished_within(others.back(), results[others.size() - 1], 500);
      }
      if (held) calls.let_go();
    }
    while (calls.next()) calls.let_go();
    std::set<std::string> codes{finish_child(slowed)};
    for (size_t i = 0; i < others.size(); ++i) codes.insert(results[i] + finish_child(others[i]));
    const std::string on_file = read_file(path);
    EXPECT_TRUE(std::regex_match(on_file, kNewCode)) << c.name << ": " << on_file;
    EXPECT_EQ(codes, std::set<std::string>{on_file}) << c.name << ": an instance holds a code not on file";
    EXPECT_EQ(names_in(folder), std::set<std::string>{"extension-token.txt"}) << c.name << ": no temporary left";
  }
}

// A start that finds another holding the folder's lock (stopped mid-start) waits for it, then only
// reads: a code on file is used; else it makes one for this run and what is on file stays as it was.
TEST_F(PairingCode, AStartNeverWritesWhileAnotherHoldsTheLock) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
  };
  const Case cases[] = {{"no file", nullptr}, {"a damaged file", "short"}, {"a code", hex32.c_str()}};
  const auto holds_a_code = [&](const Case& c) { return c.content != nullptr && c.content == hex32; };
  for (const auto& c : cases) {
    const auto folder = root_ / c.name;
    std::filesystem::create_directories(folder);
    const auto path = folder / "extension-token.txt";
    if (c.content != nullptr) std::ofstream(path) << c.content;
    const listener_detail::UniqueFd held{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    const std::string code = load_or_create_pairing_code(folder, std::chrono::milliseconds(100));
    if (holds_a_code(c)) {
      EXPECT_EQ(code, hex32) << c.name;
    } else {
      EXPECT_TRUE(std::regex_match(code, kNewCode)) << c.name << ": " << code;
    }
    EXPECT_EQ(names_in(folder), c.content != nullptr ? std::set<std::string>{"extension-token.txt"} : std::set<std::string>{})
        << c.name;
    if (c.content != nullptr) {
      EXPECT_EQ(read_file(path), c.content) << c.name;
    }
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    const std::string after = load_or_create_pairing_code(folder, std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(path), after) << c.name << ": once the lock is free the code is kept";
  }
}

// A write that stops part way (a full disk; here the file size limit) leaves no partial code and no
// temporary: the file is gone, or holds what it held or the whole new code; the run has its code.
TEST_F(PairingCode, AWriteThatStopsPartWayLeavesNoPartialCode) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    rlim_t bytes_writable;
  };
  const Case cases[] = {
      {"no file, nothing writable", nullptr, 0},
      {"no file, half a code writable", nullptr, 16},
      {"a damaged file, nothing writable", "short", 0},
      {"a damaged file, half a code writable", "short", 16},
  };
  for (const auto& c : cases) {
    const auto folder = root_ / c.name;
    std::filesystem::create_directories(folder);
    const auto path = folder / "extension-token.txt";
    if (c.content != nullptr) std::ofstream(path) << c.content;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const Child child = start_child(go, [&] {
      ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
      const rlimit size{c.bytes_writable, c.bytes_writable};
      ::setrlimit(RLIMIT_FSIZE, &size);
      return load_or_create_pairing_code(folder);
    });
    ::close(go[0]);
    ::close(go[1]);
    const std::string code = finish_child(child);
    EXPECT_TRUE(std::regex_match(code, kNewCode)) << c.name << ": " << code;
    const auto names = names_in(folder);
    if (names.empty()) continue;
    EXPECT_EQ(names, std::set<std::string>{"extension-token.txt"}) << c.name << ": no temporary left";
    const std::string stored = read_file(path);
    EXPECT_TRUE(stored == code || (c.content != nullptr && stored == c.content))
        << c.name << ": the file holds \"" << stored << "\"";
  }
}

// A start killed between writing its temporary and removing it leaves the temporary behind (with a
// code, or the damaged file it took away); the next start removes it, but never a live instance's.
TEST_F(PairingCode, TemporariesOfKilledStartsAreRemoved) {
  const std::string code = "0123456789abcdef0123456789abcdef";
  std::ofstream(root_ / "extension-token.txt") << code;
  std::fflush(nullptr);
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const Child running = start_child(go, [] { return std::string(); });  // until `go` closes
  ::close(go[0]);
  const auto temporary_of = [&](pid_t pid) { return ".extension-token.txt." + std::to_string(pid) + ".tmp"; };
  std::ofstream(root_ / temporary_of(ended)) << "fedcba9876543210fedcba9876543210";
  std::ofstream(root_ / temporary_of(running.pid)) << "fedcba98";
  EXPECT_EQ(load_or_create_pairing_code(root_), code);
  EXPECT_EQ(names_in(root_), (std::set<std::string>{"extension-token.txt", temporary_of(running.pid)}));
  ::close(go[1]);
  finish_child(running);
}

// The longest code kept still reaches the listener in the header line curl and a browser's fetch
// send; one byte more could never be sent, which is why a longer code counts as damaged.
TEST_F(PairingCode, TheLongestKeptCodeFitsTheListenersHeaderLine) {
  const std::string longest(kMaxPairingCodeBytes, 'Z');
  std::ofstream(root_ / "extension-token.txt", std::ios::binary) << longest;
  ASSERT_EQ(load_or_create_pairing_code(root_), longest);
  for (const std::string& code : {longest, longest + "Z"}) {
    std::string bytes = "GET /v1/ping HTTP/1.1\r\nx-brv-token: " + code + "\r\n\r\n";
    size_t at = 0;
    RequestReader reader([&](char* buffer, size_t capacity) -> long {
      const size_t n = std::min(capacity, bytes.size() - at);
      bytes.copy(buffer, n, at);
      at += n;
      return static_cast<long>(n);
    });
    const auto head = read_request_head(reader);
    EXPECT_EQ(head.has_value(), code == longest) << code.size() << " bytes";
    if (head) {
      EXPECT_TRUE(pairing_codes_equal(head->token, longest));
    }
  }
}

TEST(PairingCodeCompare, EqualOnlyWhenIdentical) {
  const std::string ours = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(pairing_codes_equal(ours, ours));
  EXPECT_FALSE(pairing_codes_equal(ours.substr(0, 31), ours));
  EXPECT_FALSE(pairing_codes_equal(ours + "0", ours));
  EXPECT_FALSE(pairing_codes_equal("", ours));
  std::string last = ours;
  last.back() = '0';
  EXPECT_FALSE(pairing_codes_equal(last, ours));
}

TEST(PairingCodeNew, DistinctLowerHex) {
  auto a = new_pairing_code(), b = new_pairing_code();
  EXPECT_TRUE(std::regex_match(a, kNewCode));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace brivel
