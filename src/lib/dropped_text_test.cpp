/*
 * Tests the drop helpers against fixed cases: which entry of a URI list is taken and how its path
 * and shown name come out, which names and media types count as text, how byte-order marks and
 * malformed bytes decode, which plan a drop yields, and that read_dropped_file reads a large
 * regular file whole while refusing a pipe, a folder and a missing path. Each table case carries a
 * name that is printed when its expectation fails.
 */
#include "lib/dropped_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace brivel {
namespace {

using Kind = DropPlan::Kind;

TEST(DroppedText, FirstLocalFileOfAUriList) {
  struct Case {
    const char* name;
    std::string uri_list;
    std::optional<DroppedFile> expected;
  };
  // Only the first local file counts, so the https line, the comment and the second file URI are
  // passed over; the later cases each break one rule of local_path_of: a foreign host, an escaped
  // NUL or slash, an incomplete escape, or a path ending in '/'.
  const std::vector<Case> cases{
      {"plain file URI", "file:///home/ann/notes.txt\r\n", DroppedFile{"/home/ann/notes.txt", "notes.txt"}},
      {"escapes decoded", "file:///tmp/my%20letter%C3%A9.TXT\r\n", DroppedFile{"/tmp/my letter\xC3\xA9.TXT", "my letter\xC3\xA9.TXT"}},
      {"localhost and letter case of scheme", "FILE://LocalHost/a/b.md", DroppedFile{"/a/b.md", "b.md"}},
      {"single slash form", "file:/a/b.md", DroppedFile{"/a/b.md", "b.md"}},
      {"comments and links skipped", "# from a browser\r\nhttps://a.example/x.txt\r\nfile:///a/first.csv\r\nfile:///a/second.txt\r\n",
       DroppedFile{"/a/first.csv", "first.csv"}},
      {"LF line ends and blanks", "\n  file:///a/x.eml  \n", DroppedFile{"/a/x.eml", "x.eml"}},
      {"fragment is not part of the name", "file:///a/x.txt#top", DroppedFile{"/a/x.txt", "x.txt"}},
      {"name that is not UTF-8 shown with a replacement", "file:///a/caf%E9.txt", DroppedFile{"/a/caf\xE9.txt", "caf\xEF\xBF\xBD.txt"}},
      {"another host is no local file", "file://server/share/x.txt", std::nullopt},
      {"escaped NUL refused", "file:///a/x%00.txt", std::nullopt},
      {"escaped slash refused", "file:///a/..%2Fx.txt", std::nullopt},
      {"bad escape refused", "file:///a/x%2.txt", std::nullopt},
      {"a folder is no file", "file:///home/ann/", std::nullopt},
      {"a link only", "http://127.0.0.1:8000/page.html\r\n", std::nullopt},
      {"empty list", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_dropped_file(c.uri_list), c.expected) << c.name;
}

TEST(DroppedText, AcceptedByMediaTypeOrExtension) {
  struct Case {
    const char* name;
    const char* media_type;
    bool accepted;
  };
  // The suffix must include the dot and end the name: "txt", "notes.text", "notes.txt.zip" and
  // "x.html5" are all refused, while a text/ media type accepts any name.
  const std::vector<Case> cases{
      {"notes.txt", "", true},          {"README.MD", "application/octet-stream", true},
      {"mail.eml", "message/rfc822", true}, {"page.htm", "", true},
      {"page.HTML", "", true},          {"data.Csv", "", true},
      {"server.log", "text/x-log", true}, {"anything", "text/plain", true},
      {"report.pdf", "application/pdf", false}, {"photo.png", "image/png", false},
      {"txt", "", false},               {"notes.txt.zip", "application/zip", false},
      {"notes.text", "", false},        {"x.html5", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepted_drop_file(c.name, c.media_type), c.accepted) << c.name << " " << c.media_type;
}

TEST(DroppedText, DecodedByByteOrderMarkElseUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // The last cases show one U+FFFD per malformed part: a truncated sequence gives one, each stray
  // continuation byte one, and "\xC0\xAF\xED\xA0\x80" five, since C0 is never a lead byte and ED
  // forbids A0 next. UTF-16 without a mark is read as UTF-8 and keeps its NULs.
  const std::vector<Case> cases{
      {"UTF-8 kept", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"UTF-8 mark dropped", "\xEF\xBB\xBFHi", "Hi"},
      {"UTF-16 LE with mark", std::string("\xFF\xFEH\0i\0\xE9\0", 8), "Hi\xC3\xA9"},
      {"UTF-16 BE with mark", std::string("\xFE\xFF\0H\0i\x20\xAC", 8), "Hi\xE2\x82\xAC"},
      {"UTF-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"UTF-16 lone surrogates and odd byte", std::string("\xFF\xFE\x3D\xD8" "A\0\x00\xDCZ", 9),
       "\xEF\xBF\xBD" "A\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-16 without a mark is read as UTF-8", std::string("H\0i\0", 4), std::string("H\0i\0", 4)},
      {"NUL bytes are kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a mark alone", "\xFF\xFE", ""},
      {"empty", "", ""},
      // One replacement per malformed part, as browsers decode.
      {"truncated sequence", "a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
      {"stray continuation bytes", "\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut at the end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
      {"a mark in the middle stays", "a\xEF\xBB\xBF" "b", "a\xEF\xBB\xBF" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_dropped_text(c.bytes), c.expected) << c.name;
}

TEST(DroppedText, PlanTakesAnAcceptedFileElseThePlainText) {
  const DroppedFile text_file{"/a/notes.txt", "notes.txt"};
  const DroppedFile pdf{"/a/scan.pdf", "scan.pdf"};
  struct Case {
    const char* name;
    std::optional<DroppedFile> file;
    const char* media_type;
    const char* plain;
    DropPlan expected;
  };
  // The plain text is ignored whenever the file is accepted, and a refused file with no plain text
  // yields the default Nothing plan.
  const std::vector<Case> cases{
      {"accepted file is read under its name", text_file, "text/plain", "ignored", {Kind::ReadFile, "/a/notes.txt", "", "notes.txt"}},
      {"file of a text type whatever its name", DroppedFile{"/a/log", "log"}, "text/x-log", "", {Kind::ReadFile, "/a/log", "", "log"}},
      {"refused file falls back to the plain text", pdf, "application/pdf", "Some words", {Kind::ScoreText, "", "Some words", "Dropped text"}},
      {"refused file without plain text", pdf, "application/pdf", "", {}},
      {"no file, plain text", std::nullopt, "", "http://127.0.0.1/", {Kind::ScoreText, "", "http://127.0.0.1/", "Dropped text"}},
      {"nothing at all", std::nullopt, "", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_drop(c.file, c.media_type, c.plain), c.expected) << c.name;
}

TEST(DroppedText, ReadsRegularFilesOnlyAndNeverWaits) {
  // The folder name includes the process id, so concurrent runs of the test do not share files; it
  // is removed at the end.
  const auto dir = std::filesystem::temp_directory_path() / ("brivel-drop-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir / "big.txt";
  // Larger than one read, with a NUL inside: read whole, byte for byte.
  std::string content(300 * 1024, 'a');
  content[1000] = '\0';
  std::ofstream(file, std::ios::binary) << content;
  const std::string fifo = dir / "pipe.txt";
  // The pipe's name ends in .txt, so only the file-type check in read_dropped_file can refuse it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto read = read_dropped_file(file);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, content);

  // A pipe with no writer would block an ordinary read for ever.
  auto from_pipe = read_dropped_file(fifo);
  ASSERT_FALSE(from_pipe.ok());
  // The pipe is opened without blocking and then refused by its file type with the
  // invalid-argument text, before any read.
  EXPECT_EQ(from_pipe.error().message, "Invalid argument (os error 22)");

  auto folder = read_dropped_file(dir.string());
  ASSERT_FALSE(folder.ok());
  // A folder gets the is-a-directory text, and a missing file the text of the failed open.
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
  auto missing = read_dropped_file((dir / "gone.txt").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace brivel
