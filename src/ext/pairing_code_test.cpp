#include "ext/pairing_code.h"

#include "ext/companion_request.h"

#include <grp.h>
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

TEST_F(PairingCode, FileContents) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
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
      {"40 printable characters of every kind", "a-Z_0 9!~\"\\{}\u00e9\u20ac\u00a0.:;,+=()[]<>?@#$%^&*'|/x", true,
       "a-Z_0 9!~\"\\{}\u00e9\u20ac\u00a0.:;,+=()[]<>?@#$%^&*'|/x"},
      {"the largest file read", std::string(kMaxPairingCodeFileBytes, 'Z'), true,
       std::string(kMaxPairingCodeFileBytes, 'Z')},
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

// The longest code a file may hold still reaches the listener in one header line; one byte more
// could never be sent, which is why a longer file counts as damaged.
TEST_F(PairingCode, TheLongestKeptCodeFitsTheListenersHeaderLine) {
  const std::string longest(kMaxPairingCodeFileBytes, 'Z');
  std::ofstream(root_ / "extension-token.txt", std::ios::binary) << longest;
  ASSERT_EQ(load_or_create_pairing_code(root_), longest);
  for (const std::string& code : {longest, longest + "Z"}) {
    std::string bytes = "GET /v1/ping HTTP/1.1\r\nx-brv-token:" + code + "\n\r\n";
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
