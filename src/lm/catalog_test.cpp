/*
 * Checks that each catalog entry's address, file name and digest format agree. It then runs the
 * presence rules row by row, each in a fresh temporary folder, and checks that the careful pair
 * needs both files.
 */
#include "lm/catalog.h"

#include <gtest/gtest.h>

#include "lm/test_folder.h"

namespace brivel {
namespace {

using testing::make_sized_file;
using testing::TempFolder;

TEST(Catalog, EntriesAreTheHostedFilesWithTheirDigests) {
  struct Row {
    const ModelFile& entry;
    std::string_view host_path;
  };
  const Row rows[] = {
      {kMainModel, "/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf"},
      {kCarefulInstructModel, "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q6_k.gguf"},
      {kCarefulBaseModel, "/QuantFactory/Qwen2.5-1.5B-GGUF/resolve/main/Qwen2.5-1.5B.Q6_K.gguf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.entry.file));
    // Each address is the hosting prefix plus the row's path and ends with the entry's file name,
    // so a download lands under the catalog name.
    EXPECT_EQ(row.entry.url, "https://huggingface.co" + std::string(row.host_path));
    EXPECT_TRUE(row.entry.url.ends_with("/" + std::string(row.entry.file)));
    // Exactly 64 digits, each 0-9 or a-f; an upper-case digit fails.
    ASSERT_EQ(row.entry.digest.size(), 64u);
    for (char c : row.entry.digest) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  }
  // The pair's total is the two sizes added: 1464178720 + 1272739392 = 2736918112.
  EXPECT_EQ(kCarefulTotalSize, 2736918112u);
}

TEST(Catalog, PresenceIsExactSizeOfARegularFileUnderTheExactName) {
  struct Row {
    const char* name;
    void (*arrange)(const std::filesystem::path& dir);
    bool present;
  };
  // Each row only arranges files; the folder-missing row arranges nothing and presence must still
  // answer false. The case row shows names are matched exactly, not case-folded.
  const Row rows[] = {
      {"models folder missing", [](const std::filesystem::path&) {}, false},
      {"exact size", [](const std::filesystem::path& d) { make_sized_file(model_path(d, kMainModel), kMainModel.size); },
       true},
      {"one byte short",
       [](const std::filesystem::path& d) { make_sized_file(model_path(d, kMainModel), kMainModel.size - 1); }, false},
      {"one byte long",
       [](const std::filesystem::path& d) { make_sized_file(model_path(d, kMainModel), kMainModel.size + 1); }, false},
      {"only the partial file",
       [](const std::filesystem::path& d) { make_sized_file(partial_path(d, kMainModel), kMainModel.size); }, false},
      {"a folder of that name",
       [](const std::filesystem::path& d) { std::filesystem::create_directories(model_path(d, kMainModel)); }, false},
      {"other case of the name",
       [](const std::filesystem::path& d) { make_sized_file(d / "QWEN2.5-0.5B-INSTRUCT-Q8_0.GGUF", kMainModel.size); },
       false},
      {"link to a file of the right size",
       [](const std::filesystem::path& d) {
         // The link's target has the right size, and presence follows the link to it.
         make_sized_file(d / "elsewhere", kMainModel.size);
         std::filesystem::create_symlink(d / "elsewhere", model_path(d, kMainModel));
       },
       true},
  };
  // A new TempFolder per row keeps one row's files from reaching the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder tmp;
    const auto dir = models_dir_of(tmp.path());
    row.arrange(dir);
    EXPECT_EQ(model_present(dir, kMainModel), row.present);
  }
}

TEST(Catalog, CarefulPairNeedsBothFiles) {
  TempFolder tmp;
  const auto dir = models_dir_of(tmp.path());
  make_sized_file(model_path(dir, kCarefulBaseModel), kCarefulBaseModel.size);
  // With only the base file present the pair still counts as absent.
  EXPECT_FALSE(careful_pair_present(dir));
  make_sized_file(model_path(dir, kCarefulInstructModel), kCarefulInstructModel.size);
  EXPECT_TRUE(careful_pair_present(dir));
}

}  // namespace
}  // namespace brivel
