#include "ext/pairing_code.h"

#include "ext/companion_request.h"

#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

namespace brivel {
namespace {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PairingCode : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brivel-pc-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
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

// Two instances starting at once, with no code yet or a damaged one, settle on one code: the file
// holds it and both use it. Real processes on one folder, released together, many rounds.
TEST_F(PairingCode, TwoStartsAtOnceAgreeOnOneCode) {
  struct Case {
    const char* name;
    bool folder_exists;
    const char* content;  // nullptr: no file
  };
  const Case cases[] = {
      {"no data folder", false, nullptr},
      {"no file", true, nullptr},
      {"a damaged file", true, "short"},
  };
  constexpr int kRounds = 100;
  for (const auto& c : cases) {
    int differing_rounds = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto folder = root_ / "data";
      if (c.folder_exists) std::filesystem::create_directories(folder);
      if (c.content != nullptr) std::ofstream(folder / "extension-token.txt") << c.content;
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      const auto start = [&] { return load_or_create_pairing_code(folder); };
      const Child first_child = start_child(go, start), second_child = start_child(go, start);
      ::close(go[0]);
      ::close(go[1]);
      const std::string first = finish_child(first_child), second = finish_child(second_child);
      ASSERT_TRUE(std::regex_match(first, kNewCode)) << c.name << ": " << first;
      if (second != first || read_file(folder / "extension-token.txt") != first) ++differing_rounds;
      EXPECT_EQ(names_in(folder), std::set<std::string>{"extension-token.txt"}) << c.name << ": no temporary left";
      std::filesystem::remove_all(folder);
    }
    EXPECT_EQ(differing_rounds, 0) << c.name << ": rounds of " << kRounds
                                   << " where the two instances or the file held different codes";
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
