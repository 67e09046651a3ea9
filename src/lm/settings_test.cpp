#include "lm/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lm/lm_state.h"
#include "lm/test_folder.h"

namespace brivel {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(Settings, ParsesTheAcceptedFormsAndRejectsTheRest) {
  struct Row {
    std::string_view text;
    Settings expected;
  };
  const Row rows[] = {
      {R"({"model_enabled":true,"careful_enabled":false})", {true, false}},
      {R"({"model_enabled":true})", {true, false}},
      {R"({"careful_enabled":true,"other":[1,{"x":null}],"model_enabled":true})", {true, true}},
      {" \t\r\n{\"careful_enabled\":true} \n", {false, true}},
      {R"({})", {false, false}},
      {R"({"model_enabled":true,"model_enabled":true})", {false, false}},
      {R"({"model_enabled":true,"x":{"model_enabled":1}})", {true, false}},  // nested keys are not switches
      {R"({"model_enabled":1})", {false, false}},
      {R"({"model_enabled":"true"})", {false, false}},
      {R"({"model_enabled":true,"careful_enabled":null})", {false, false}},
      {R"([true,true])", {true, true}},
      {R"([true])", {true, false}},
      {R"([])", {false, false}},
      {R"([true,true,true])", {false, false}},
      {R"([true,1])", {false, false}},
      {R"({"model_enabled":true}x)", {false, false}},
      {R"({"model_enabled":true}{})", {false, false}},
      {R"(true)", {false, false}},
      {"", {false, false}},
      {"not json", {false, false}},
      {"\xEF\xBB\xBF{\"model_enabled\":true}", {false, false}},  // a byte-order mark is not white space
      {"\xEF\xBB\xBF[true,true]", {false, false}},
      {std::string_view("{\"model_enabled\":true}\0", 23), {false, false}},
      {std::string_view("{\"model_enabled\":true}\0x", 24), {false, false}},
      {std::string_view("[true,true] \0{}", 15), {false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(parse_settings(row.text), row.expected);
  }
}

TEST(Settings, SerializesCompactlyModelFirst) {
  EXPECT_EQ(serialize_settings({true, true}), R"({"model_enabled":true,"careful_enabled":true})");
  EXPECT_EQ(serialize_settings({false, true}), R"({"model_enabled":false,"careful_enabled":true})");
}

TEST(Settings, MissingFileReadsAsBothOff) {
  TempFolder tmp;
  EXPECT_EQ(read_settings(settings_path(tmp.path())), (Settings{false, false}));
}

TEST(Settings, CreateLmStateReadsTheFile) {
  TempFolder tmp;
  write_file(settings_path(tmp.path()), R"({"careful_enabled":true})");
  auto state = create_lm_state(tmp.path());
  EXPECT_EQ(state->models_dir, tmp.path() / "models");
  EXPECT_FALSE(state->status.model_enabled);
  EXPECT_TRUE(state->status.careful_enabled);
  EXPECT_FALSE(std::filesystem::exists(state->models_dir));
}

TEST(Settings, EverySetterWritesBothSwitchesPrivately) {
  TempFolder tmp;
  const auto file = settings_path(tmp.path());
  write_file(file, "[true]");
  ::chmod(file.c_str(), 0644);
  auto state = create_lm_state(tmp.path());

  ASSERT_TRUE(set_careful_enabled(*state, true));
  EXPECT_EQ(read_file(file), R"({"model_enabled":true,"careful_enabled":true})");
  ASSERT_TRUE(set_model_enabled(*state, false));
  EXPECT_EQ(read_file(file), R"({"model_enabled":false,"careful_enabled":true})");
  // Written again even when nothing changes.
  std::filesystem::remove(file);
  ASSERT_TRUE(set_model_enabled(*state, false));
  EXPECT_EQ(read_file(file), R"({"model_enabled":false,"careful_enabled":true})");

  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A stand-in for a loaded model: the deleter records when the memory would go back.
ModelHandle fake_model(bool& freed) {
  return ModelHandle(reinterpret_cast<llama_model*>(&freed), [](llama_model* m) { *reinterpret_cast<bool*>(m) = true; });
}

TEST(Settings, SwitchingOffReleasesModelsButNeverOneInUse) {
  TempFolder tmp;
  auto state = create_lm_state(tmp.path());
  bool main_freed = false, base_freed = false, instruct_freed = false;
  state->main_model = fake_model(main_freed);
  state->careful_models = CarefulPair{fake_model(base_freed), fake_model(instruct_freed)};

  ModelHandle held_by_run = state->main_model;
  ASSERT_TRUE(set_model_enabled(*state, false));
  EXPECT_EQ(state->main_model, nullptr);
  EXPECT_FALSE(main_freed);
  held_by_run.reset();
  EXPECT_TRUE(main_freed);

  ASSERT_TRUE(set_careful_enabled(*state, true));
  EXPECT_TRUE(state->careful_models.has_value());
  ASSERT_TRUE(set_careful_enabled(*state, false));
  EXPECT_FALSE(state->careful_models.has_value());
  EXPECT_TRUE(base_freed);
  EXPECT_TRUE(instruct_freed);
}

TEST(Settings, FailedWriteKeepsTheSwitchInMemoryAndTheModelLoaded) {
  TempFolder tmp;
  // The data folder path is a file, so settings.json cannot be created under it.
  const auto blocked = tmp.path() / "not-a-folder";
  write_file(blocked, "");
  auto state = create_lm_state(blocked);
  bool freed = false;
  state->main_model = fake_model(freed);
  state->status.model_enabled = true;

  auto result = set_model_enabled(*state, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
  EXPECT_FALSE(state->status.model_enabled);
  EXPECT_NE(state->main_model, nullptr);

  auto careful = set_careful_enabled(*state, true);
  ASSERT_FALSE(careful);
  EXPECT_TRUE(state->status.careful_enabled);
  state->main_model.reset();
}

}  // namespace
}  // namespace brivel
