/*
 * Tests that build_lm_status turns an LmState into the right status words, errors, enable flags
 * and counters for the main model and the careful pair, that lm_status_json gives the exact JSON
 * form, and that emit_lm_status sends that form as one lm-status event. Each test makes a fresh
 * state in a temporary folder. Model downloads are imitated by files of the exact catalog size or
 * one byte short.
 */
#include "lm/lm_state.h"

#include <gtest/gtest.h>

#include "lm/catalog.h"
#include "lm/test_folder.h"
#include "platform/fake_shell.h"

namespace brivel {
namespace {

using testing::make_sized_file;
using testing::TempFolder;

// A fresh state has no files and no flags, so both slots read absent with zero downloaded and no
// error, and total equals the catalog bytes. The main entry carries a single url, while the
// careful entry lists two sources.
TEST(LmStatus, FreshStateJsonForm) {
  TempFolder tmp;
  auto state = create_lm_state(tmp.path());
  // The expected path is built from the temporary folder because that folder changes on every run.
  const std::string path = (tmp.path() / "models" / "qwen2.5-0.5b-instruct-q8_0.gguf").string();
  EXPECT_EQ(lm_status_json(build_lm_status(*state)).dump(),
            R"j({"state":"absent","enabled":false,"downloaded":0,"total":675710816,"error":null,)j"
            R"j("name":"Qwen2.5-0.5B-Instruct (Q8_0 GGUF)","license":"Apache-2.0",)j"
            R"j("url":"https://huggingface.co/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf",)j"
            R"j("bytes":675710816,"path":")j" +
                path +
                R"j(","careful":{"state":"absent","enabled":false,"downloaded":0,"total":2736918112,"error":null,)j"
                R"j("name":"Qwen2.5-1.5B base + Instruct (Q6_K GGUF)","license":"Apache-2.0","bytes":2736918112,)j"
                R"j("sources":["https://huggingface.co/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q6_k.gguf",)j"
                R"j("https://huggingface.co/QuantFactory/Qwen2.5-1.5B-GGUF/resolve/main/Qwen2.5-1.5B.Q6_K.gguf"]}})j");
}

// The rows fix the order in which the main word is chosen. Downloading wins over everything. Next,
// a file of exactly the catalog size gives ready, even with an error set. Next, an error gives
// error. Anything else is absent. A file one byte short counts as no file.
TEST(LmStatus, StatusWords) {
  struct Row {
    const char* name;
    bool downloading;
    bool main_file;   // exact size
    bool short_file;  // one byte short
    bool error;
    const char* word;
  };
  const Row main_rows[] = {
      {"nothing", false, false, false, false, "absent"},
      {"one byte short", false, false, true, false, "absent"},
      {"one byte short with an error", false, false, true, true, "error"},
      {"error and present file", false, true, false, true, "ready"},
      {"downloading over everything", true, true, false, true, "downloading"},
      {"downloading, nothing there", true, false, false, false, "downloading"},
  };
  for (const auto& row : main_rows) {
    SCOPED_TRACE(row.name);
    TempFolder tmp;
    auto state = create_lm_state(tmp.path());
    if (row.main_file) make_sized_file(model_path(state->models_dir, kMainModel), kMainModel.size);
    if (row.short_file) make_sized_file(model_path(state->models_dir, kMainModel), kMainModel.size - 1);
    state->status.downloading = row.downloading;
    if (row.error) state->status.error = "boom";
    const LmStatus s = build_lm_status(*state);
    EXPECT_EQ(s.state, row.word);
    EXPECT_EQ(s.error, row.error ? std::optional<std::string>("boom") : std::nullopt);
    // Only the main slot is touched, so careful stays absent in every row.
    EXPECT_EQ(s.careful.state, "absent");
  }
}

// With only the base file present and an error set, the careful word is error. It becomes ready
// only once the instruct file is also there, and downloading wins once set. The enabled flags and
// per-slot counters pass through unchanged, 5 for main and 7 for careful.
TEST(LmStatus, CarefulWordsAndCounters) {
  TempFolder tmp;
  auto state = create_lm_state(tmp.path());
  state->status.careful_error = "late";
  state->status.careful_enabled = true;
  state->status.model_enabled = true;
  set_downloaded(*state, kMainSlot, 5);
  set_downloaded(*state, kCarefulSlot, 7);

  make_sized_file(model_path(state->models_dir, kCarefulBaseModel), kCarefulBaseModel.size);
  LmStatus s = build_lm_status(*state);
  EXPECT_EQ(s.careful.state, "error");
  EXPECT_EQ(s.careful.error, "late");
  EXPECT_TRUE(s.careful.enabled);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.downloaded, 5u);
  EXPECT_EQ(s.careful.downloaded, 7u);
  EXPECT_EQ(s.state, "absent");  // enabled with no file is still absent

  make_sized_file(model_path(state->models_dir, kCarefulInstructModel), kCarefulInstructModel.size);
  EXPECT_EQ(build_lm_status(*state).careful.state, "ready");
  state->status.careful_downloading = true;
  EXPECT_EQ(build_lm_status(*state).careful.state, "downloading");
}

// The folder name holds a byte that is not valid UTF-8. The status path must carry the replacement
// character in its place, so the JSON dump does not throw.
TEST(LmStatus, PathThatIsNotUtf8IsShownWithReplacementCharacters) {
  TempFolder tmp;
  auto state = create_lm_state(tmp.path() / "caf\xE9");
  const LmStatus s = build_lm_status(*state);
  EXPECT_NE(s.path.find("caf\xEF\xBF\xBD/models/"), std::string::npos) << s.path;
  EXPECT_NO_THROW((void)lm_status_json(s).dump());
}

// An empty label is what the fake shell records for an event sent to every window.
TEST(LmStatus, EmitSendsTheJsonFormToEveryWindow) {
  TempFolder tmp;
  auto state = create_lm_state(tmp.path());
  FakeShell shell;
  const LmStatus s = build_lm_status(*state);
  EXPECT_TRUE(emit_lm_status(shell, s));
  auto sent = shell.emitted();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "lm-status");
  EXPECT_EQ(sent[0].label, "");
  EXPECT_EQ(sent[0].payload, lm_status_json(s));
}

}  // namespace
}  // namespace brivel
