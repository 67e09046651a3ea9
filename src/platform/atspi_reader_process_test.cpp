#include "platform/atspi_reader_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace brivel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kReading = R"({"pid":5,"bundle":"b","kind":"window","app":"a","window":"w","text":"t"})";

// A helper made of a shell script, in a folder removed at the end.
struct ScriptHelper {
  fs::path dir = fs::temp_directory_path() / ("brivel-helper-" + std::to_string(::getpid()));
  fs::path path = dir / "brivel-reader";
  explicit ScriptHelper(const std::string& body) {
    fs::create_directories(dir);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }
  ~ScriptHelper() { fs::remove_all(dir); }
};

const FrontText kFront{5, "b", "window", "a", "w", "t"};

TEST(ReaderProcess, AnswersOneReadingPerRequest) {
  ScriptHelper helper(std::string("while read line; do echo '") + kReading + "'; echo null; done");
  ReaderProcess process(helper.path, 5s);
  // Each request takes the next line, so a second line already waiting is the next answer.
  EXPECT_EQ(process.read(), kFront);
  EXPECT_EQ(process.read(), std::nullopt);
  EXPECT_EQ(process.read(), kFront);
}

TEST(ReaderProcess, AHelperThatEndsIsStartedAgain) {
  ScriptHelper helper(std::string("read line; echo '") + kReading + "'");
  ReaderProcess process(helper.path, 5s);
  EXPECT_EQ(process.read(), kFront);
  EXPECT_EQ(process.read(), std::nullopt);  // ended after one answer: this request is lost
  EXPECT_EQ(process.read(), kFront);
}

TEST(ReaderProcess, ASilentHelperCostsOneRequest) {
  ScriptHelper helper(std::string("read line; sleep 30"));
  ReaderProcess process(helper.path, 200ms);
  EXPECT_EQ(process.read(), std::nullopt);
  EXPECT_EQ(process.read(), std::nullopt);
}

TEST(ReaderProcess, MissingHelperGivesNothing) {
  ReaderProcess process("/nonexistent/brivel-reader", 1s);
  EXPECT_EQ(process.read(), std::nullopt);
  EXPECT_EQ(process.read(), std::nullopt);
}

// A clock the test moves: one reader cycle per read.
struct StepClock {
  std::shared_ptr<std::chrono::steady_clock::time_point> at = std::make_shared<std::chrono::steady_clock::time_point>();
  ReaderProcess::Clock clock() const {
    return [at = at] { return *at; };
  }
  void step() { *at += 1500ms; }
};

int starts(const fs::path& count) {
  std::ifstream in(count);
  return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

TEST(ReaderProcess, AHelperThatKeepsFailingIsStartedAfterGrowingPausesAndTheProgramSaysSoOnce) {
  ScriptHelper helper("echo start >> \"$(dirname \"$0\")/starts\"; echo 'no accessibility bus here' >&2; exit 3");
  const fs::path count = helper.dir / "starts";
  StepClock time;
  std::vector<std::string> said;
  ReaderProcess process(helper.path, 5s, [&](const std::string& line) { said.push_back(line); }, time.clock());
  std::vector<int> started_at;  // the cycles that started the helper
  for (int cycle = 0; cycle < 60; ++cycle) {  // 90 s
    const int before = starts(count);
    EXPECT_EQ(process.read(), std::nullopt);
    if (starts(count) > before) started_at.push_back(cycle);
    if (cycle == 10) {
      EXPECT_EQ(said.size(), 1u) << "said once the failures make a run";
    }
    time.step();
  }
  ASSERT_GE(started_at.size(), 4u);
  EXPECT_LE(started_at.size(), 7u) << "a start every cycle is what the pauses prevent";
  for (size_t i = 2; i < started_at.size(); ++i) {
    EXPECT_GE(started_at[i] - started_at[i - 1], 2 * (started_at[i - 1] - started_at[i - 2])) << "the pause grows";
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("reading other applications is off"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("exit code 3"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find("it said: no accessibility bus here"), std::string::npos) << said[0];
}

TEST(ReaderProcess, FailuresCountOnlyInARow) {
  // Starts 1, 2 and 4 fail; the others answer once and end.
  ScriptHelper helper(std::string("n=$(cat \"$(dirname \"$0\")/n\" 2>/dev/null || echo 0); echo $((n + 1)) > \"$(dirname \"$0\")/n\"; ") +
                      "case $n in 0|1|3) echo failing >&2; exit 3;; esac; read line; echo '" + kReading + "'");
  StepClock time;
  std::vector<std::string> said;
  ReaderProcess process(helper.path, 5s, [&](const std::string& line) { said.push_back(line); }, time.clock());
  std::vector<std::optional<FrontText>> got;
  for (int cycle = 0; cycle < 8; ++cycle) {
    got.push_back(process.read());
    time.step();
  }
  // Two failures: a pause of one cycle before the third start, which answers. The failure after that
  // answer is the first of a new run: the helper is started again at the next cycle.
  const std::vector<std::optional<FrontText>> expected{std::nullopt, std::nullopt, std::nullopt, kFront,
                                                       std::nullopt, std::nullopt, std::nullopt, kFront};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(said.empty()) << said.front();
}

TEST(ReaderProcess, ParsesOnlyACompleteReading) {
  struct Row {
    std::string line;
    std::optional<FrontText> expected;
  };
  for (const Row& row : std::vector<Row>{
           {kReading, kFront},
           {R"({"pid":-7,"bundle":"","kind":"mail","app":"","window":"","text":"x\ny"})",
            FrontText{-7, "", "mail", "", "", "x\ny"}},
           {"null", std::nullopt},
           {"not json", std::nullopt},
           {"", std::nullopt},
           {R"({"pid":5,"bundle":"b","kind":"window","app":"a","window":"w"})", std::nullopt},
           {R"({"pid":"5","bundle":"b","kind":"window","app":"a","window":"w","text":"t"})", std::nullopt},
           {R"({"pid":4294967296,"bundle":"b","kind":"window","app":"a","window":"w","text":"t"})", std::nullopt},
           {R"({"pid":5,"bundle":1,"kind":"window","app":"a","window":"w","text":"t"})", std::nullopt},
           {R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') +
                R"(,"pid":5,"bundle":"b","kind":"window","app":"a","window":"w","text":"t"})",
            std::nullopt},
       }) {
    EXPECT_EQ(parse_front_text_line(row.line), row.expected) << row.line;
  }
}

}  // namespace
}  // namespace brivel
