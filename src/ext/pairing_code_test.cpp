#include "ext/pairing_code.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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

TEST_F(PairingCode, UnwritableFileStillYieldsACodeForTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write a read-only file";
  auto path = root_ / "extension-token.txt";
  std::ofstream(path) << "short";
  ::chmod(path.c_str(), 0400);
  auto first = load_or_create_pairing_code(root_);
  auto second = load_or_create_pairing_code(root_);
  EXPECT_TRUE(std::regex_match(first, kNewCode));
  EXPECT_NE(first, second);
}

// Something at the path that is not a readable file: a new code each start, and whatever is there
// stays as it was (a folder may hold the user's own files).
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
