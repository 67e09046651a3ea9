/*
 * Checks settings persistence end to end: parse_settings against a table of accepted and rejected
 * texts, the compact serialized form, and read_settings on pipes, devices, links and oversized
 * files. Each read runs in a forked child bounded in memory and time, so a read that blocks or
 * allocates too much fails its row instead of hanging the run. Further tests cover whole-file
 * replacement by write_settings, stale temporaries left by real child processes, and the switch
 * setters acting on LmState. Model handles there carry a deleter that only sets a bool, so freeing
 * is observed without loading a model.
 */
#include "lm/settings.h"

#include "lib/stale_temporaries.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lm/lm_state.h"
#include "lm/test_folder.h"

namespace brivel {
namespace {

using testing::make_sized_file;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

TEST(Settings, ParsesTheAcceptedFormsAndRejectsTheRest) {
  struct Row {
    std::string text;
    Settings expected;
  };
  // 100,000 nested arrays: skip_value keeps one bit per open bracket, so it reads this without
  // recursing.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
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
      {std::string("{\"model_enabled\":true}\0", 23), {false, false}},
      {std::string("{\"model_enabled\":true}\0x", 24), {false, false}},
      {std::string("[true,true] \0{}", 15), {false, false}},
      // Other keys are skipped whatever their values: beyond the double range, deep, escaped.
      {R"({"a":1e999,"model_enabled":true})", {true, false}},
      {R"({"a":[-1e999,)" + std::string(400, '9') + R"(],"careful_enabled":true})", {false, true}},
      {R"({"x":)" + deep + R"(,"model_enabled":true})", {true, false}},
      {R"({"x":{"y":)" + deep + R"(,"z":{}},"careful_enabled":true,"w":[{},[],"]"]})", {false, true}},
      {R"({"model\u005fenabled":true})", {true, false}},
      {R"({"model_enabled":1e999})", {false, false}},
      {R"({"model_enabled":)" + deep + "}", {false, false}},
      {deep, {false, false}},
      {R"({"x":[1},"model_enabled":true})", {false, false}},  // still JSON only
      {R"({"x":{"a"},"model_enabled":true})", {false, false}},
      {R"({"x":[1,],"model_enabled":true})", {false, false}},
      {R"({"x":{"a":1,},"model_enabled":true})", {false, false}},
      {R"({"x":[1 2],"model_enabled":true})", {false, false}},
      {R"({"x":)" + std::string(100000, '['), {false, false}},
      {R"({"model_enabled":true,})", {false, false}},
      {R"({"model_enabled" true})", {false, false}},
  };
  for (const auto& row : rows) {
    // Only the first 80 characters are traced, so the 200,000-byte rows do not flood the output.
    SCOPED_TRACE(row.text.substr(0, 80));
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

// Runs `body` in a child process with at most 512 MiB of data and gives its exit code (99 when it
// threw), or nothing when it died or is still running after 20 s (then it is killed), so a read that blocks or eats
// memory fails its test instead of holding it up or taking the machine's memory.
std::optional<int> exit_code_in_child(const std::function<int()>& body) {
  // Flushed before fork, so output buffered so far is not written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // An allocation past 512 MiB fails in the child, which then exits 99, not a settings code.
    const rlimit data{512 << 20, 512 << 20};
    ::setrlimit(RLIMIT_DATA, &data);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);  // never back into the test framework
  }
  int status = 0;
  // Polls every 10 ms; after 20,000 ms the child is killed and reaped, so no zombie is left
  // behind.
  for (int waited_ms = 0; ::waitpid(child, &status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms >= 20000) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    ::usleep(10000);
  }
  // Death by a signal gives nothing, which never equals an expected code.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

TEST(Settings, OnlyARegularFileOfASaneSizeIsRead) {
  struct Row {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    Settings expected;
  };
  const std::string on = R"({"model_enabled":true})";
  // The pipe and /dev/zero rows fail the S_ISREG check before open, since stat follows the link.
  // The size rows pin the bound as inclusive: exactly kMaxSettingsBytes is read, one byte more is
  // not. A link to a regular file is followed and read.
  const Row rows[] = {
      {"a pipe with no writer", [](const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, {}},
      {"a link to /dev/zero", [](const auto& file) { std::filesystem::create_symlink("/dev/zero", file); }, {}},
      {"a 3 GB file", [](const auto& file) { make_sized_file(file, 3ull << 30); }, {}},
      {"one byte over the bound",
       [&](const auto& file) { write_file(file, on + std::string(kMaxSettingsBytes + 1 - on.size(), ' ')); }, {}},
      {"white space up to the bound",
       [&](const auto& file) { write_file(file, on + std::string(kMaxSettingsBytes - on.size(), ' ')); }, {true, false}},
      {"100,000 deep in another key",
       [](const auto& file) {
         write_file(file, R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                              R"(,"careful_enabled":true})");
       },
       {false, true}},
      {"a link to a settings file",
       [&](const auto& file) {
         write_file(file.parent_path() / "mine.json", on);
         std::filesystem::create_symlink("mine.json", file);
       },
       {true, false}},
  };
  for (const auto& row : rows) {
    TempFolder tmp;
    const auto file = settings_path(tmp.path());
    row.make(file);
    const auto code = exit_code_in_child([&] {
      const Settings read = read_settings(file);
      // Encodes the result as an exit code: 10, plus 1 for model, plus 2 for careful. {true,false}
      // gives 11 and {false,true} gives 12; 99 and a killed child match no row.
      return 10 + (read.model_enabled ? 1 : 0) + (read.careful_enabled ? 2 : 0);
    });
    EXPECT_EQ(code, 10 + (row.expected.model_enabled ? 1 : 0) + (row.expected.careful_enabled ? 2 : 0)) << row.name;
  }
}

TEST(Settings, CreateLmStateReadsTheFile) {
  TempFolder tmp;
  write_file(settings_path(tmp.path()), R"({"careful_enabled":true})");
  auto state = create_lm_state(tmp.path());
  // The models folder is data/models and is not created by making the state.
  EXPECT_EQ(state->models_dir, tmp.path() / "models");
  EXPECT_FALSE(state->status.model_enabled);
  EXPECT_TRUE(state->status.careful_enabled);
  EXPECT_FALSE(std::filesystem::exists(state->models_dir));
}

TEST(Settings, EverySetterWritesBothSwitchesPrivately) {
  TempFolder tmp;
  const auto file = settings_path(tmp.path());
  // The array form at mode 0644: the setters must still write the object form at 0600.
  write_file(file, "[true]");
  ::chmod(file.c_str(), 0644);
  auto state = create_lm_state(tmp.path());

  ASSERT_TRUE(set_careful_enabled(*state, true));
  // Model stays true from the "[true]" read at start-up: every write carries both switches.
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

// The file is replaced whole, never truncated and refilled: a reader of the old file keeps its
// whole text, and a write that breaks off half-way leaves the old settings and no temporary.
TEST(Settings, AWriteReplacesTheFileWhole) {
  TempFolder tmp;
  const auto file = settings_path(tmp.path());
  const std::string old_text = R"({"model_enabled":true,"careful_enabled":true})";
  write_file(file, old_text);

  // This descriptor keeps the old file open, so after the rename it still reads the old text.
  const int old_file = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_file, 0);
  ASSERT_TRUE(write_settings(file, {false, true}));
  EXPECT_EQ(read_file(file), R"({"model_enabled":false,"careful_enabled":true})");
  char buffer[128];
  const ssize_t got = ::pread(old_file, buffer, sizeof buffer, 0);
  ::close(old_file);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0))), old_text);

  // Files may grow to 10 bytes only: the write stops inside the text.
  write_file(file, old_text);
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the child.
  // The 46-byte text breaks off after 10 bytes, and the error is expected as text with errno 27.
  const auto code = exit_code_in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &size);
    const Status written = write_settings(file, {false, false});
    return !written && written.error().message == "File too large (os error 27)" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(file), old_text);
  // Only settings.json remains: the failed write removed its temporary.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1) << "a temporary was left";
}

// Temporaries that killed writes left behind are removed by the next write; a live writer's fresh
// one is not. The processes are real: a child that has ended, and children still running.
TEST(Settings, AWriteRemovesOnlyStaleTemporaries) {
  TempFolder tmp;
  const auto file = settings_path(tmp.path());
  auto temporary_of = [&](const std::string& id) { return tmp.path() / (".settings.json." + id + ".tmp"); };
  // An ending child is reaped, so its id names no running process. A non-ending child pauses until
  // killed.
  auto start_child = [](bool ends) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!ends) ::pause();
      ::_exit(0);
    }
    if (ends) ::waitpid(pid, nullptr, 0);
    return pid;
  };
  const pid_t ended = start_child(true);
  const pid_t writing = start_child(false), stuck = start_child(false);
  // Older than kStaleTemporaryAge by a minute, so the age check cannot be on the edge.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - kStaleTemporaryAge - std::chrono::minutes(1);

  struct Row {
    std::string name;
    bool stays;
    bool written_long_ago = false;
  };
  // Expected: the ended process's temporary goes, and so does a live one's once it is old. A live
  // writer's fresh one stays, as do names that merely resemble a temporary (x prefix, empty id, a
  // trailing .keep, another file's name).
  const std::vector<Row> rows = {
      {".settings.json." + std::to_string(ended) + ".tmp", false},
      {".settings.json." + std::to_string(writing) + ".tmp", true},
      {".settings.json." + std::to_string(stuck) + ".tmp", false, true},
      {".settings.json.x" + std::to_string(ended) + ".tmp", true},
      {".settings.json..tmp", true},
      {".settings.json." + std::to_string(ended) + ".tmp.keep", true},
      {".other.json." + std::to_string(ended) + ".tmp", true},
  };
  for (const auto& row : rows) {
    // Contents cut off mid-text, as a killed write would leave them.
    write_file(tmp.path() / row.name, "{\"model_en");
    if (row.written_long_ago) std::filesystem::last_write_time(tmp.path() / row.name, long_ago);
  }
  ASSERT_TRUE(write_settings(file, {true, false}));
  for (const auto& row : rows) {
    EXPECT_EQ(std::filesystem::exists(tmp.path() / row.name), row.stays) << row.name;
  }
  EXPECT_FALSE(std::filesystem::exists(temporary_of(std::to_string(::getpid())))) << "our own is renamed away";
  EXPECT_EQ(read_file(file), R"({"model_enabled":true,"careful_enabled":false})");
  // The paused children never exit by themselves; kill and reap them.
  for (const pid_t child : {writing, stuck}) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

// A stand-in for a loaded model: the deleter records when the memory would go back.
ModelHandle fake_model(bool& freed) {
  // The bool's address is the pointer: it is never used as a model, only handed to the deleter,
  // which sets the bool.
  return ModelHandle(reinterpret_cast<llama_model*>(&freed), [](llama_model* m) { *reinterpret_cast<bool*>(m) = true; });
}

TEST(Settings, SwitchingOffReleasesModelsButNeverOneInUse) {
  TempFolder tmp;
  auto state = create_lm_state(tmp.path());
  bool main_freed = false, base_freed = false, instruct_freed = false;
  state->main_model = fake_model(main_freed);
  state->careful_models = CarefulPair{fake_model(base_freed), fake_model(instruct_freed)};

  // A second owner, as a scoring run would hold: switching off drops only the state's copy, and
  // the deleter runs at the last reset.
  ModelHandle held_by_run = state->main_model;
  ASSERT_TRUE(set_model_enabled(*state, false));
  EXPECT_EQ(state->main_model, nullptr);
  EXPECT_FALSE(main_freed);
  held_by_run.reset();
  EXPECT_TRUE(main_freed);

  // Switching careful on neither loads nor drops the pair; off drops it, and no other owner
  // exists, so both are freed at once.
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
  // A file as the data folder: the settings write fails with ENOTDIR.
  auto state = create_lm_state(blocked);
  bool freed = false;
  state->main_model = fake_model(freed);
  state->status.model_enabled = true;

  auto result = set_model_enabled(*state, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
  // The switch is changed in memory before the write, and stays changed after the write fails.
  EXPECT_FALSE(state->status.model_enabled);
  EXPECT_NE(state->main_model, nullptr);

  auto careful = set_careful_enabled(*state, true);
  ASSERT_FALSE(careful);
  EXPECT_TRUE(state->status.careful_enabled);
  // Released here because `freed` is destroyed before `state`; otherwise the state's destructor
  // would run the deleter on a dead variable.
  state->main_model.reset();
}

}  // namespace
}  // namespace brivel
