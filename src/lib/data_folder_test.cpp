#include "lib/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brivel {
namespace {

TEST(DataFolder, Resolution) {
  struct Case {
    const char* name;
    DataFolderEnv env;
    std::string expected;
  };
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
  DataFolderEnv env{std::nullopt, std::nullopt, std::nullopt, tmpl, ::getuid()};
  auto folder = resolve_data_folder(env);
  EXPECT_EQ(folder.parent_path(), std::filesystem::path(tmpl));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace brivel
