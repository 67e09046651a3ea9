/*
 * Tests that the data folder comes from the expected environment value, that the temporary
 * fallback is a private per-user folder, and that restrict_data_folder tightens only folders owned
 * by the given uid.
 */
#include "lib/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace brivel {
namespace {

TEST(DataFolder, Resolution) {
  struct Case {
    const char* name;
    DataFolderEnv env;
    std::string expected;
  };
  // Fields are given in DataFolderEnv order: data home, home, runtime dir, temp dir, uid; a
  // relative data home falls through to home.
  const Case cases[] = {
      {"xdg data home", {"/x/data", "/home/u", std::nullopt, "/tmp", 1000}, "/x/data/com.ardonix.brivel"},
      {"home", {std::nullopt, "/home/u", std::nullopt, "/tmp", 1000}, "/home/u/.local/share/com.ardonix.brivel"},
      {"relative xdg ignored", {"rel/data", "/home/u", std::nullopt, "/tmp", 1000}, "/home/u/.local/share/com.ardonix.brivel"},
      {"runtime dir fallback", {std::nullopt, std::nullopt, "/run/user/1000", "/tmp", 1000}, "/run/user/1000/com.ardonix.brivel"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_data_folder(c.env), c.expected) << c.name;
}

TEST(DataFolder, TempFallbackIsPrivatePerUser) {
  char tmpl[] = "/tmp/brivel-df-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // With no data home, home or runtime dir, resolution reaches the per-user folder under the fresh
  // temporary root.
  DataFolderEnv env{std::nullopt, std::nullopt, std::nullopt, tmpl, ::getuid()};
  auto folder = resolve_data_folder(env);
  EXPECT_EQ(folder.parent_path(), std::filesystem::path(tmpl));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Checks only the permission bits: no access for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  std::filesystem::remove_all(tmpl);
}

TEST(DataFolder, ExistingFolderLosesGroupAndOtherAccess) {
  char tmpl[] = "/tmp/brivel-df-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::filesystem::path root = tmpl;
  const unsigned uid = ::getuid();
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    // Returns 0 when the path cannot be read, which no case expects.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  struct Case {
    const char* name;
    mode_t before;
    unsigned owner;  // who the folder belongs to
    mode_t after;
  };
  const Case cases[] = {
      {"open to all", 0755, uid, 0700},
      {"group writable", 0770, uid, 0700},
      {"already private", 0700, uid, 0700},
      {"someone else's", 0755, uid + 1, 0755},
  };
  for (const auto& c : cases) {
    const auto folder = root / c.name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    // Only root can give a folder away; without it that case cannot be set up.
    if (c.owner != uid && ::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) continue;
    restrict_data_folder(folder, uid);
    EXPECT_EQ(mode(folder), c.after) << c.name;
  }

  // A missing folder is not created, and a file at the path keeps its mode.
  restrict_data_folder(root / "missing", uid);
  EXPECT_FALSE(std::filesystem::exists(root / "missing"));
  const auto file = root / "a file";
  { std::ofstream(file) << "x"; }
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // A regular file at the path fails the folder check and is left alone.
  restrict_data_folder(file, uid);
  EXPECT_EQ(mode(file), 0644u);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace brivel
