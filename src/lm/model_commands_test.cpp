/*
 * Tests the model commands end to end against a local HTTPS test server. Each test gets a fresh
 * LmState in a temporary data folder, routes that serve patterned bodies of fixed sizes with known
 * digests, and a DownloadSetup whose start_thread records threads so tests can join them before
 * checking. Commands go through dispatch_command as the app sends them, and the FakeShell records
 * every event, so the tests can check counts and payloads. The tests cover when a download starts,
 * cancel, the switches writing settings.json, the remove commands, failures that must send no
 * event, and commands waiting on the model locks.
 */
#include "lm/model_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lm/download_test_server.h"
#include "lm/lm_state.h"
#include "platform/fake_shell.h"

namespace brivel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test_server::HttpsTestServer;
using test_server::pattern_digest;
using test_server::Route;
using test_server::TempDir;
namespace fs = std::filesystem;

// Each size is whole mebibytes plus a few odd bytes, so the three bodies differ in size.
constexpr std::uint64_t kMainSize = 2 * 1024 * 1024 + 7;
constexpr std::uint64_t kInstructSize = 1024 * 1024 + 3;
constexpr std::uint64_t kBaseSize = 1536 * 1024 + 5;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every byte is 'x'; only the size matters, since presence is judged by size.
void write_file(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

class ModelCommandsTest : public ::testing::Test {
 protected:
  // One server serves the whole suite. SetUp re-routes all three paths, so a route that one test
  // changes does not carry into the next.
  static void SetUpTestSuite() { server_ = new HttpsTestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    states_.lm = create_lm_state(data_.path);
    // Loopback entries: the main one keeps the real file name so the remove commands meet it.
    urls_ = {server_->url("/main"), server_->url("/instruct"), server_->url("/base")};
    digests_ = {pattern_digest(kMainSize, 1), pattern_digest(kInstructSize, 2), pattern_digest(kBaseSize, 3)};
    server_->route("/main", Route{.body_size = kMainSize, .seed = 1});
    server_->route("/instruct", Route{.body_size = kInstructSize, .seed = 2});
    server_->route("/base", Route{.body_size = kBaseSize, .seed = 3});
    setup_.main = {kMainModel.file, urls_[0], digests_[0], kMainSize};
    setup_.careful_instruct = {"instruct.gguf", urls_[1], digests_[1], kInstructSize};
    setup_.careful_base = {"Base.GGUF", urls_[2], digests_[2], kBaseSize};
    setup_.client.ca_file = server_->ca_file();
    // Threads are kept rather than detached, so join can wait for every download before checks and
    // before TearDown. The counter lets tests prove that a call started no thread.
    setup_.start_thread = [this](std::function<void()> body) -> Status {
      ++threads_started_;
      threads_.emplace_back(std::move(body));
      return Ok{};
    };
  }
  // Joining here keeps any thread from outliving the state, the data folder and the fake shell
  // that the fixture owns.
  void TearDown() override { join(); }

  void join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  LmState& lm() { return *states_.lm; }
  fs::path models() { return lm().models_dir; }
  fs::path settings_file() { return data_.path / "settings.json"; }
  // Sends a command the way the app does. A failure comes back as {"failed": message}, so tests
  // can compare errors as JSON. The reply is expected to have arrived by the time dispatch_command
  // returns.
  Json call(std::string_view name, const Json& args = Json::object()) {
    std::optional<Result<Json>> reply;
    dispatch_command(name, args, &app_, states_, [&](Result<Json> r) { reply.emplace(std::move(r)); });
    EXPECT_TRUE(reply.has_value());
    if (!reply->ok()) return Json{{"failed", reply->error().message}};
    return reply->value();
  }
  std::size_t events() { return app_.emitted().size(); }
  Json last_event() { return app_.emitted().back().payload; }
  // Wait until a download thread has made its partial file (the transfer is under way).
  bool wait_for(const fs::path& p) {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(p)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static HttpsTestServer* server_;
  TempDir data_;
  States states_;
  FakeShell app_;
  std::vector<std::string> urls_, digests_;
  DownloadSetup setup_;
  std::vector<std::thread> threads_;
  int threads_started_ = 0;
};
HttpsTestServer* ModelCommandsTest::server_ = nullptr;

// A 15 ms delay per chunk lets progress events go out while the download runs. The first answer is
// taken before the thread reads anything, so downloaded is 0. After join, the .part file has
// become the model file, and success has switched the model on in both the status and
// settings.json.
TEST_F(ModelCommandsTest, MainDownloadRunsToTheSwitchAndTheSettingsFile) {
  server_->route("/main", Route{.body_size = kMainSize, .seed = 1, .chunk_delay = 15ms});
  auto answer = start_main_download(states_.lm, app_, setup_);
  EXPECT_EQ(answer["state"], "downloading");
  EXPECT_EQ(answer["downloaded"], 0);
  join();

  EXPECT_TRUE(fs::exists(models() / kMainModel.file));
  EXPECT_FALSE(fs::exists(models() / (std::string(kMainModel.file) + ".part")));
  EXPECT_EQ(read_file(settings_file()), R"({"model_enabled":true,"careful_enabled":false})");
  auto end = last_event();
  EXPECT_EQ(end["enabled"], true);
  EXPECT_EQ(end["downloaded"], kMainSize);
  EXPECT_EQ(end["error"], nullptr);
  EXPECT_NE(end["state"], "downloading");
  // Progress steps went out while it ran, each showing a running download.
  auto sent = app_.emitted();
  // At least one progress event and the final announcement.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.front().event, "lm-status");
  EXPECT_EQ(sent.front().payload["state"], "downloading");
  EXPECT_GT(sent.front().payload["downloaded"].get<std::uint64_t>(), 0u);
}

// The pre-set error and the counter of 99 show that a start clears both. The second call finds the
// slot running, starts no thread and answers the same running status. Cancel then ends the one
// thread; its "Download cancelled." error replaces the cleared one, and the switch stays off.
TEST_F(ModelCommandsTest, SecondStartWhileRunningStartsNothingAndAStartClearsTheOldError) {
  server_->route("/main", Route{.body_size = kMainSize, .seed = 1, .chunk_delay = 20ms});
  {
    std::lock_guard lock(lm().status_mutex);
    lm().status.error = "Download cancelled.";
    lm().status.downloaded[kMainSlot] = 99;
  }
  auto first = start_main_download(states_.lm, app_, setup_);
  auto second = start_main_download(states_.lm, app_, setup_);
  EXPECT_EQ(threads_started_, 1);
  for (const auto& answer : {first, second}) {
    EXPECT_EQ(answer["state"], "downloading");
    EXPECT_EQ(answer["error"], nullptr);
  }
  EXPECT_EQ(first["downloaded"], 0);
  EXPECT_EQ(call("lm_cancel"), nullptr);
  join();
  auto status = call("lm_status");
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["error"], "Download cancelled.");
  EXPECT_EQ(status["enabled"], false);
}

// resize_file gives the catalog size without writing the bytes.
TEST_F(ModelCommandsTest, PresentFileStartsNothing) {
  // A sparse file of the catalog size counts as present.
  fs::create_directories(models());
  auto file = models() / kMainModel.file;
  std::ofstream(file).close();
  fs::resize_file(file, kMainModel.size);
  // The catalog entry replaces the test entry, so the presence check uses the catalog size that
  // the file was given.
  setup_.main = kMainModel;
  auto answer = start_main_download(states_.lm, app_, setup_);
  EXPECT_EQ(threads_started_, 0);
  EXPECT_EQ(answer["state"], "ready");
}

// start_thread fails for both slots. Each answer carries that slot's own error, and neither
// running flag is left set.
TEST_F(ModelCommandsTest, ThreadThatCannotStartLeavesAnErrorNotARunningDownload) {
  setup_.start_thread = [](std::function<void()>) -> Status { return make_error("no threads left"); };
  auto answer = start_main_download(states_.lm, app_, setup_);
  EXPECT_EQ(answer["state"], "error");
  EXPECT_EQ(answer["error"], "Download failed: no threads left");
  auto careful = start_careful_download(states_.lm, app_, setup_)["careful"];
  EXPECT_EQ(careful["state"], "error");
  EXPECT_EQ(careful["error"], "Download failed: no threads left");
  std::lock_guard lock(lm().status_mutex);
  EXPECT_FALSE(lm().status.downloading);
  EXPECT_FALSE(lm().status.careful_downloading);
}

// The instruct file has the right size but only 'x' bytes, so it is skipped without a request. The
// counter still adds both files: 1048579 + 1572869 = 2621448. Success turns the careful switch on
// and writes settings.
TEST_F(ModelCommandsTest, CarefulPairSkipsAPresentInstructFileAndCountsOnThePairsScale) {
  write_file(models() / "instruct.gguf", kInstructSize);  // present by size, whatever its bytes
  auto answer = start_careful_download(states_.lm, app_, setup_);
  EXPECT_EQ(answer["careful"]["state"], "downloading");
  // Read after the start; an unchanged count after join proves the thread never fetched the
  // instruct file.
  int instruct_hits = server_->hits("/instruct");
  join();
  EXPECT_EQ(server_->hits("/instruct"), instruct_hits);
  EXPECT_TRUE(fs::exists(models() / "Base.GGUF"));
  std::lock_guard lock(lm().status_mutex);
  EXPECT_EQ(lm().status.downloaded[kCarefulSlot], kInstructSize + kBaseSize);
  EXPECT_TRUE(lm().status.careful_enabled);
  EXPECT_FALSE(lm().status.careful_error.has_value());
  EXPECT_EQ(read_file(settings_file()), R"({"model_enabled":false,"careful_enabled":true})");
}

// A 404 on the instruct file ends the careful download before the base file is requested. The
// error starts with "Download failed: " and holds the status code, the switch stays off and no
// settings file is written.
TEST_F(ModelCommandsTest, CarefulPairStopsAtAFailedInstructFile) {
  server_->route("/instruct", Route{.status = 404});
  int base_hits = server_->hits("/base");
  start_careful_download(states_.lm, app_, setup_);
  join();
  EXPECT_EQ(server_->hits("/base"), base_hits);
  auto careful = last_event()["careful"];
  EXPECT_EQ(careful["state"], "error");
  EXPECT_THAT(careful["error"].get<std::string>(), StartsWith("Download failed: "));
  EXPECT_THAT(careful["error"].get<std::string>(), HasSubstr("404"));
  EXPECT_EQ(careful["enabled"], false);
  EXPECT_FALSE(fs::exists(settings_file()));  // nothing switched
}

// Both routes serve the main size at 30 ms per chunk, so both downloads are still running at
// cancel time. Waiting for the instruct partial file makes sure the careful transfer has begun.
// The one shared flag stops both slots, and each reads "Download cancelled."
TEST_F(ModelCommandsTest, OneCancelStopsBothDownloads) {
  for (const char* path : {"/main", "/instruct"}) {
    server_->route(path, Route{.body_size = kMainSize, .chunk_delay = 30ms});
  }
  start_main_download(states_.lm, app_, setup_);
  start_careful_download(states_.lm, app_, setup_);
  ASSERT_TRUE(wait_for(models() / "instruct.gguf.part"));
  call("lm_cancel");
  join();
  auto status = call("lm_status");
  EXPECT_EQ(status["error"], "Download cancelled.");
  EXPECT_EQ(status["careful"]["error"], "Download cancelled.");
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["careful"]["state"], "error");
}

// The flag stays raised after an idle cancel, but the start clears it, so the later download
// finishes with no error.
TEST_F(ModelCommandsTest, CancelWithNothingRunningDoesNotStopALaterDownload) {
  EXPECT_EQ(call("lm_cancel"), nullptr);
  EXPECT_TRUE(lm().cancel.load());
  start_main_download(states_.lm, app_, setup_);
  join();
  EXPECT_TRUE(fs::exists(models() / kMainModel.file));
  EXPECT_EQ(last_event()["error"], nullptr);
}

// Every step writes both switch values. Repeating lm_set_enabled off gives the same file and still
// exactly one event, whose payload equals the reply.
TEST_F(ModelCommandsTest, SwitchesWriteBothValuesAndAnnounceTheStatus) {
  struct Step {
    const char* command;
    bool on;
    const char* file;
  };
  const Step steps[] = {
      {"lm_set_enabled", true, R"({"model_enabled":true,"careful_enabled":false})"},
      {"lm_set_careful", true, R"({"model_enabled":true,"careful_enabled":true})"},
      {"lm_set_enabled", false, R"({"model_enabled":false,"careful_enabled":true})"},
      {"lm_set_enabled", false, R"({"model_enabled":false,"careful_enabled":true})"},
      {"lm_set_careful", false, R"({"model_enabled":false,"careful_enabled":false})"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.command) + (step.on ? " on" : " off"));
    auto before = events();
    auto answer = call(step.command, {{"on", step.on}});
    EXPECT_EQ(read_file(settings_file()), step.file);
    bool is_main = std::string_view(step.command) == "lm_set_enabled";
    EXPECT_EQ(is_main ? answer["enabled"] : answer["careful"]["enabled"], step.on);
    ASSERT_EQ(events(), before + 1);
    EXPECT_EQ(last_event(), answer);
    // No model file is present, so the word stays absent whatever the switch.
    EXPECT_EQ(answer["state"], "absent");  // switching on loads and fetches nothing
  }
}

// A directory at the settings path makes every settings write fail with "Is a directory".
// lm_remove reaches that write because no model file exists, and none of the commands sends an
// event.
TEST_F(ModelCommandsTest, FailedSettingsWriteFailsTheCommandWithoutAnEvent) {
  fs::create_directories(settings_file());  // a folder where the file should go
  for (const char* command : {"lm_set_enabled", "lm_set_careful"}) {
    auto answer = call(command, {{"on", true}});
    EXPECT_EQ(answer, (Json{{"failed", "Is a directory (os error 21)"}})) << command;
  }
  EXPECT_EQ(events(), 0u);
  auto removed = call("lm_remove");
  EXPECT_EQ(removed, (Json{{"failed", "Is a directory (os error 21)"}}));
  EXPECT_EQ(events(), 0u);
}

// Without the on argument the command fails with a message that names the key; nothing is written
// and no event goes out.
TEST_F(ModelCommandsTest, MissingSwitchArgumentChangesNothing) {
  auto answer = call("lm_set_careful");
  ASSERT_TRUE(answer.contains("failed"));
  EXPECT_THAT(answer["failed"].get<std::string>(), HasSubstr("on"));
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(events(), 0u);
}

// The second remove finds nothing to delete and still succeeds, because missing files are not
// errors.
TEST_F(ModelCommandsTest, RemoveDeletesFilesClearsTheErrorAndSwitchesOff) {
  auto file = models() / kMainModel.file;
  auto partial = models() / (std::string(kMainModel.file) + ".part");
  write_file(file, 10);
  write_file(partial, 10);
  call("lm_set_enabled", {{"on", true}});
  {
    std::lock_guard lock(lm().status_mutex);
    lm().status.error = "Download cancelled.";
  }
  auto answer = call("lm_remove");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(answer["state"], "absent");
  EXPECT_EQ(answer["enabled"], false);
  EXPECT_EQ(answer["error"], nullptr);
  EXPECT_EQ(last_event(), answer);
  EXPECT_EQ(read_file(settings_file()), R"({"model_enabled":false,"careful_enabled":false})");

  // Again, with nothing left to delete.
  EXPECT_EQ(call("lm_remove")["state"], "absent");
}

// The folder passes stat but unlink fails, so the command stops before the partial file, the error
// and the switch are touched, and sends no event.
TEST_F(ModelCommandsTest, RemoveReportsAMainFileThatCannotBeDeleted) {
  auto file = models() / kMainModel.file;
  auto partial = models() / (std::string(kMainModel.file) + ".part");
  write_file(file / "inside", 1);  // a folder under the model's name
  write_file(partial, 10);
  call("lm_set_enabled", {{"on", true}});
  auto before = events();
  auto answer = call("lm_remove");
  EXPECT_EQ(answer, (Json{{"failed", "Is a directory (os error 21)"}}));
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_TRUE(lm().status.model_enabled);
  EXPECT_EQ(events(), before);
}

// Only the base file has a partial. Removal deletes what exists and passes over the missing
// instruct partial quietly, so the models folder ends empty.
TEST_F(ModelCommandsTest, RemoveCarefulDeletesWhatIsThereAndIgnoresTheRest) {
  for (const auto* entry : {&kCarefulBaseModel, &kCarefulInstructModel}) {
    write_file(models() / entry->file, 10);
  }
  write_file(models() / (std::string(kCarefulBaseModel.file) + ".part"), 10);
  call("lm_set_careful", {{"on", true}});
  {
    std::lock_guard lock(lm().status_mutex);
    lm().status.careful_error = "Download cancelled.";
  }
  auto answer = call("lm_remove_careful");
  for (const auto& name : fs::directory_iterator(models())) ADD_FAILURE() << "left behind: " << name.path();
  EXPECT_EQ(answer["careful"]["enabled"], false);
  EXPECT_EQ(answer["careful"]["error"], nullptr);
  EXPECT_EQ(last_event(), answer);
  EXPECT_EQ(read_file(settings_file()), R"({"model_enabled":false,"careful_enabled":false})");
  EXPECT_EQ(call("lm_remove_careful")["careful"]["state"], "absent");
}

// Each case holds the lock on this thread and runs the command on another. The command must still
// be blocked after 150 ms and must finish within 5 s once the lock is released.
TEST_F(ModelCommandsTest, SwitchOffAndRemoveWaitWhileAModelIsBeingLoaded) {
  // A scoring run loading a model holds that model's lock; these commands must wait for it.
  struct Case {
    const char* command;
    Json args;
    std::mutex* held;
  };
  const Case cases[] = {
      {"lm_set_enabled", {{"on", false}}, &lm().main_model_mutex},
      {"lm_remove", Json::object(), &lm().main_model_mutex},
      {"lm_set_careful", {{"on", false}}, &lm().careful_models_mutex},
      {"lm_remove_careful", Json::object(), &lm().careful_models_mutex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::unique_lock loading(*c.held);
    auto running = std::async(std::launch::async, [&] { return call(c.command, c.args); });
    EXPECT_EQ(running.wait_for(150ms), std::future_status::timeout);
    loading.unlock();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(running.get().contains("failed"));
  }
}

// Removing mid-transfer deletes the partial file from under the thread, so the answer still shows
// downloading. When the thread later moves the partial into place, the move fails with "No such
// file or directory". That text becomes the main error, no model file appears and the switch stays
// off.
TEST_F(ModelCommandsTest, RemoveDuringADownloadFailsItAtTheMove) {
  server_->route("/main", Route{.body_size = kMainSize, .seed = 1, .chunk_delay = 20ms});
  start_main_download(states_.lm, app_, setup_);
  ASSERT_TRUE(wait_for(models() / (std::string(kMainModel.file) + ".part")));
  auto answer = call("lm_remove");
  EXPECT_EQ(answer["state"], "downloading");  // the thread still runs
  join();
  auto status = call("lm_status");
  EXPECT_EQ(status["error"], "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(models() / kMainModel.file));
  EXPECT_EQ(status["enabled"], false);
}

}  // namespace
}  // namespace brivel
