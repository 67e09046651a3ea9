#include "platform/atspi_reader_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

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
