/*
 * Tests two helpers of the AT-SPI desktop: how AtspiMemory counts applications' slow answers as a
 * reading's greeting time, and how process_image_name reads a process's program name from /proc,
 * including for a binary deleted while it runs.
 */
#include "platform/atspi_desktop.h"
#include "platform/atspi_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace brivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AtspiMemory, OnlySlowAnswersOfTheReadingThatFirstAskedAnApplicationAreItsGreeting) {
  AtspiMemory memory;
  memory.begin_reading();
  struct Step {
    const char* bus;
    std::chrono::milliseconds took;
    std::chrono::milliseconds greeting;  // the reading's greeting time after it
  };
  // Traced from the expectations: the 50ms and 800ms answers add nothing, :1.2's 1500ms and 3000ms
  // add up but stop at 4000ms, and :1.3's 500ms brings the total to 4500ms.
  for (const Step& step : {Step{":1.2", 50ms, 0ms}, Step{":1.2", 1500ms, 1500ms}, Step{":1.2", 3000ms, 4000ms},
                           Step{":1.2", 800ms, 4000ms}, Step{":1.3", 500ms, 4500ms}}) {
    memory.asked(step.bus, step.took);
    EXPECT_EQ(memory.greeting(), step.greeting) << step.bus << " " << step.took.count();
  }
  EXPECT_EQ(memory.greeting_left(":1.2"), 0ms);
  // Each application has 4000ms of greeting in all; :1.3 has used 500ms of it.
  EXPECT_EQ(memory.greeting_left(":1.3"), 3500ms);

  // The next reading greets only an application it asks for the first time.
  memory.begin_reading();
  EXPECT_EQ(memory.greeting(), 0ms);
  // :1.3 was first asked in the earlier reading, so this answer adds no greeting and its remaining
  // allowance drops to zero.
  memory.asked(":1.3", 1000ms);
  EXPECT_EQ(memory.greeting_left(":1.3"), 0ms);
  memory.asked(":1.4", 300ms);
  EXPECT_EQ(memory.greeting(), 300ms);
  EXPECT_EQ(memory.greeting_left(":1.4"), 3700ms);
}

TEST(ProcessImageName, LastComponentOfTheImage) {
  EXPECT_EQ(process_image_name(::getpid()), "brivel_reader_platform_tests");
  // Pid 0, a negative pid and a pid too large to exist have no readable exe link.
  EXPECT_EQ(process_image_name(0), std::nullopt);
  EXPECT_EQ(process_image_name(-1), std::nullopt);
  EXPECT_EQ(process_image_name(999999999), std::nullopt);
}

TEST(ProcessImageName, ReplacedImageLosesTheDeletedMark) {
  const fs::path top = fs::temp_directory_path() / ("brivel-image-" + std::to_string(::getpid()));
  // Deep enough for a path past 260 UTF-16 units, which still names its program.
  const fs::path dir = top / std::string(200, 'd') / std::string(100, 'e');
  fs::create_directories(dir);
  const fs::path copy = dir / "Mail Client.bin";
  ASSERT_GT(copy.string().size(), 300u);
  fs::copy_file("/bin/sleep", copy, fs::copy_options::overwrite_existing);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(copy.c_str(), "sleep", "30", nullptr);
    ::_exit(127);
  }
  // The image is in place once /proc shows it.
  for (int i = 0; i < 200 && process_image_name(child) != "Mail Client.bin"; ++i) ::usleep(10000);
  EXPECT_EQ(process_image_name(child), "Mail Client.bin");
  // Removing the file makes the exe link end in " (deleted)", which the returned name must not
  // keep.
  fs::remove(copy);
  EXPECT_EQ(process_image_name(child), "Mail Client.bin");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(top);
}

}  // namespace
}  // namespace brivel
