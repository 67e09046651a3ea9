/*
 * Tests the samples functions: the forms decode_sample accepts and its exact error texts,
 * sample_line's compact form and key order, reads that skip damaged lines and anything but a
 * regular file, rewrites that keep non-UTF-8 lines and clear leftover temporaries, appends that
 * cut a torn last line, and the start-up removal of stale temporaries. Tests that touch the disk
 * build a fresh TempDataFolder for each case, write raw bytes into it, call the function under
 * test, and compare the file's bytes or the ids that read back. A read that could block or exhaust
 * memory runs in a forked child with a memory cap and a time limit.
 */
#include "lib/samples.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "lib/data_folder.h"
#include "lib/samples_test_util.h"
#include "lib/stale_temporaries.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

TEST(DecodeSample, ObjectAndArrayForms) {
  // `full` sets every field; `minimal` holds the defaults that absent optional keys or a short
  // array leave: empty id and scorer, ts 0 and null flags.
  Sample full{"1-ab", 7, "Mail", "high", "low", "hi", Json::array({1}), "style"};
  Sample minimal{"", 0, "Mail", "high", "low", "hi", nullptr, ""};
  struct Case {
    const char* name;
    const char* json;
    Sample expected;
  };
  // An array may stop after the six required values or carry seven, and key order in an object
  // does not matter. The last case shows that reading and correction accept any string, even an
  // empty one, with no check against a fixed set.
  const Case cases[] = {
      {"object", R"({"id":"1-ab","ts":7,"source":"Mail","reading":"high","correction":"low","text":"hi","flags":[1],"scorer":"style"})", full},
      {"object, other key order and an unknown key",
       R"({"scorer":"style","flags":[1],"text":"hi","extra":{"a":1},"correction":"low","reading":"high","source":"Mail","ts":7,"id":"1-ab"})", full},
      {"object, optional keys absent", R"({"source":"Mail","reading":"high","correction":"low","text":"hi"})", minimal},
      {"array of eight", R"(["1-ab",7,"Mail","high","low","hi",[1],"style"])", full},
      {"array of six", R"(["",0,"Mail","high","low","hi"])", minimal},
      {"array of seven", R"(["",0,"Mail","high","low","hi",null])", minimal},
      {"largest ts", R"({"ts":18446744073709551615,"source":"Mail","reading":"high","correction":"low","text":"hi"})",
       Sample{"", 18446744073709551615ull, "Mail", "high", "low", "hi", nullptr, ""}},
      {"any text in the bands", R"({"source":"","reading":"Medium","correction":"","text":""})",
       Sample{"", 0, "", "Medium", "", "", nullptr, ""}},
  };
  // ASSERT ends the test at the first case that fails to decode, so the EXPECT_EQ below never
  // dereferences a failed result.
  for (const auto& c : cases) {
    auto decoded = decode_sample(Json::parse(c.json));
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.expected) << c.name;
  }
}

TEST(DecodeSample, ErrorTexts) {
  struct Case {
    const char* json;
    std::string error;
  };
  // Length errors differ by side: too few elements report the count against «struct Sample with 8
  // elements», even though six or seven decode, while nine report «expected fewer elements in
  // array». 1e3 and 2^64 parse as floating point, so they fail as floating point rather than as
  // integers out of range.
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {"5", "invalid type: integer `5`, expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
      {"true", "invalid type: boolean `true`, expected struct Sample"},
      {"[]", "invalid length 0, expected struct Sample with 8 elements"},
      {R"(["a",1,"s"])", "invalid length 3, expected struct Sample with 8 elements"},
      {R"(["a",1,"s","low","low"])", "invalid length 5, expected struct Sample with 8 elements"},
      {R"(["a",1,"s","low","low","t",null,"x",9])", "invalid length 9, expected fewer elements in array"},
      {R"(["a","1","s","low","low","t"])", "invalid type: string \"1\", expected u64"},
      {R"({"reading":"low","correction":"low","text":"t"})", "missing field `source`"},
      {R"({"source":"s","text":"t"})", "missing field `reading`"},
      {R"({"source":"s","reading":"low","text":"t"})", "missing field `correction`"},
      {R"({"source":"s","reading":"low","correction":"low"})", "missing field `text`"},
      {R"({})", "missing field `source`"},
      {R"({"source":5,"reading":"low","correction":"low","text":"t"})", "invalid type: integer `5`, expected a string"},
      {R"({"source":"s","reading":"low","correction":"low","text":["t"]})", "invalid type: sequence, expected a string"},
      {R"({"source":"s","reading":"low","correction":"low","text":{}})", "invalid type: map, expected a string"},
      {R"({"id":null,"source":"s","reading":"low","correction":"low","text":"t"})", "invalid type: null, expected a string"},
      {R"({"scorer":false,"source":"s","reading":"low","correction":"low","text":"t"})", "invalid type: boolean `false`, expected a string"},
      {R"({"ts":-1,"source":"s","reading":"low","correction":"low","text":"t"})", "invalid value: integer `-1`, expected u64"},
      {R"({"ts":1.5,"source":"s","reading":"low","correction":"low","text":"t"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"ts":1e3,"source":"s","reading":"low","correction":"low","text":"t"})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"ts":18446744073709551616,"source":"s","reading":"low","correction":"low","text":"t"})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"ts":"5","source":"s","reading":"low","correction":"low","text":"t"})", "invalid type: string \"5\", expected u64"},
      // A wrong type is found before a missing field.
      {R"({"source":1})", "invalid type: integer `1`, expected a string"},
  };
  // Each case must fail, and its text must match character for character, because check_sample
  // hands this message on unchanged.
  for (const auto& c : cases) {
    auto decoded = decode_sample(Json::parse(c.json));
    ASSERT_FALSE(decoded.ok()) << c.json;
    EXPECT_EQ(decoded.error().message, c.error) << c.json;
  }
}

TEST(SampleLine, CompactKeysInOrderAndEscapes) {
  // The text holds named escapes, a quote, a backslash, control bytes below 0x20, and bytes the
  // writer leaves raw: the solidus, 0x7f and multi-byte UTF-8.
  Sample s{"1-00", 12, "Mail \"app\"", "low", "high", "a\nb\tc\r\b\f\\/\x01\x1f\x7f é 日本 \xf0\x9f\x98\x80",
           Json::parse(R"([{"index":0,"start":2,"end":9,"level":"high","reasons":["x"]}])"), "style"};
  s.text.push_back('\0');
  // The top-level keys stay in field order, not sorted, while the flags object's keys come out in
  // ascending byte order: end, index, level, reasons, start.
  const std::string expected =
      R"({"id":"1-00","ts":12,"source":"Mail \"app\"","reading":"low","correction":"high",)"
      R"("text":"a\nb\tc\r\b\f\\/\u0001\u001f)"
      "\x7f é 日本 \xf0\x9f\x98\x80"
      R"(\u0000","flags":[{"end":9,"index":0,"level":"high","reasons":["x"],"start":2}],"scorer":"style"})";
  EXPECT_EQ(sample_line(s), expected);

  // The value form for replies carries the same key orders.
  EXPECT_EQ(sample_to_json(s).dump(), Json::parse(expected).dump());
  // Beyond equal dumps, the reply's flags object must itself yield `end`, its smallest key, first.
  EXPECT_EQ(sample_to_json(s)["flags"][0].begin().key(), "end");
}

TEST(SampleLine, FlagNumbersAsRead) {
  struct Case {
    const char* flags;
    const char* written;
  };
  const Case cases[] = {
      {"[0,-3,18446744073709551615]", "[0,-3,18446744073709551615]"},
      {"[1.5,1.0,100.25,0.001,1e-7,1e300,-0.0,123456789012345678]", "[1.5,1.0,100.25,0.001,1e-7,1e300,-0.0,123456789012345678]"},
      {"[1E2,2.50]", "[100.0,2.5]"},
      {R"({"b":{"z":null,"a":true},"B":[],"a":"\u00e9"})", R"({"B":[],"a":"é","b":{"a":true,"z":null}})"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    Sample s{"", 0, "", "low", "low", "", Json::parse(c.flags), ""};
    const std::string line = sample_line(s);
    const std::string prefix = R"("flags":)";
    // Cuts out only the flags value, from just after `"flags":` up to `,"scorer"`, which follows
    // it in field order.
    const size_t at = line.find(prefix) + prefix.size();
    EXPECT_EQ(line.substr(at, line.find(R"(,"scorer")") - at), c.written) << c.flags;
  }
}

// Opens `depth` arrays and then closes them all; nested(2) is [[]].
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadSamples, DamagedLinesAreSkipped) {
  const std::string good_a = R"({"id":"a","ts":1,"source":"s","reading":"low","correction":"high","text":"A"})";
  const std::string good_b = R"(["b",2,"s","low","high","B"])";
  auto with_flags = [](const char* id, const std::string& flags) {
    return std::string(R"({"id":")") + id + R"(","source":"s","reading":"low","correction":"high","text":"t","flags":)" + flags + "}";
  };
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> ids;
  };
  // A line is skipped whole when it is not one JSON value alone (surrounding whitespace allowed),
  // repeats a top-level key, starts with a byte-order mark, holds a lone CR, or is not UTF-8. A
  // repeated key inside flags is accepted. Flags 100,000 deep are skipped without harm to the
  // later lines, while 200 deep read, within kMaxSampleFlagsDepth.
  const Case cases[] = {
      {"LF", good_a + "\n" + good_b + "\n", {"a", "b"}},
      {"CR LF", good_a + "\r\n" + good_b + "\r\n", {"a", "b"}},
      {"last line without LF", good_a + "\n" + good_b, {"a", "b"}},
      {"blank lines", "\n   \n" + good_a + "\n\t\r\n\n" + good_b + "\n\n", {"a", "b"}},
      {"spaces around the value", "  " + good_a + " \t\r\n", {"a"}},
      {"invalid JSON", good_a + "\n{\"id\":\n" + good_b + "\n", {"a", "b"}},
      {"text after the value", good_a + "\n" + good_a + " x\n" + good_a + "{}\n" + good_b + "\n", {"a", "b"}},
      {"two values on a line", good_a + good_b + "\n" + good_b + "\n", {"b"}},
      {"no text", R"({"id":"x","source":"s","reading":"low","correction":"low"})" "\n" + good_b + "\n", {"b"}},
      {"ts 1.5, -1 or text",
       R"({"id":"x","ts":1.5,"source":"s","reading":"l","correction":"l","text":"t"})" "\n"
       R"({"id":"y","ts":-1,"source":"s","reading":"l","correction":"l","text":"t"})" "\n"
       R"({"id":"z","ts":"1","source":"s","reading":"l","correction":"l","text":"t"})" "\n" + good_b,
       {"b"}},
      {"ts above 64 bits", R"({"id":"x","ts":18446744073709551616,"source":"s","reading":"l","correction":"l","text":"t"})" "\n" + good_b, {"b"}},
      {"a key twice", R"({"id":"x","id":"y","source":"s","reading":"l","correction":"l","text":"t"})" "\n" + good_b, {"b"}},
      {"a key twice inside flags is fine", R"({"id":"x","source":"s","reading":"l","correction":"l","text":"t","flags":{"k":1,"k":2}})" "\n", {"x"}},
      {"not a sample", "5\n\"a\"\n[]\nnull\n" + good_a + "\n", {"a"}},
      {"a lone CR inside a line is not a line end", good_a + "\r" + good_b + "\n" + good_b, {"b"}},
      {"byte-order mark", "\xef\xbb\xbf" + good_a + "\n" + good_b + "\n", {"b"}},
      {"a NUL and junk after the value", good_a + std::string("\0junk", 5) + "\n" + good_a + std::string("\0", 1) + "\n" + good_b + "\n",
       {"b"}},
      {"flags nested 100,000 deep", good_a + "\n" + with_flags("deep", nested(100'000)) + "\n" + good_b + "\n", {"a", "b"}},
      {"flags nested 200 deep read", with_flags("d200", nested(200)) + "\n" + good_b + "\n", {"d200", "b"}},
      {"not UTF-8: skipped, later lines still read",
       good_a + "\n{\"id\":\"x\",\"source\":\"s\",\"reading\":\"l\",\"correction\":\"l\",\"text\":\"caf\xe9\"}\n\xff\r\n" + good_b,
       {"a", "b"}},
  };
  // No case sets unread_from: every line here is read, even the skipped ones, so no read error
  // stopped the read.
  for (const auto& c : cases) {
    TempDataFolder dir;
    dir.write_samples(c.content);
    SamplesRead read = read_samples_file(dir.path);
    EXPECT_EQ(ids_of(read.samples), c.ids) << c.name;
    EXPECT_FALSE(read.kept.unread_from.has_value()) << c.name;
  }
}

TEST(ReadSamples, DefaultsForAbsentOptionalKeys) {
  TempDataFolder dir;
  // The unknown key `more` is ignored, and each absent optional key takes its default.
  dir.write_samples(R"({"source":"s","reading":"low","correction":"high","text":"t","more":1})" "\n");
  auto samples = read_samples(dir.path);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0], (Sample{"", 0, "s", "low", "high", "t", nullptr, ""}));
}

// A pipe or a link to /dev/zero in the file's place reads as no samples, without blocking or filling
// the memory. Read in a child with a memory cap, so a fault shows as a failure, not a hung test.
TEST(ReadSamples, OnlyARegularFileIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    TempDataFolder dir;
    fs::create_directories(dir.path / "feedback");
    c.make(dir.samples_file());
    // The read runs in a child, so a blocking open of the pipe or an endless read of /dev/zero can
    // neither hang nor crash the test process; the parent only watches the exit status.
    const pid_t child = ::fork();
    // _exit ends the forked copy without running gtest's or static destructors; code 0 means no
    // samples, 1 means samples were found, 2 means an exception such as a failed allocation.
    if (child == 0) {
      // 512 << 20 bytes is a 512 MiB address-space cap, so a read that keeps growing a buffer
      // fails its allocation instead of exhausting the machine.
      const rlimit cap{512u << 20, 512u << 20};
      ::setrlimit(RLIMIT_AS, &cap);
      try {
        ::_exit(read_samples(dir.path).empty() ? 0 : 1);
      } catch (...) {
        ::_exit(2);  // out of memory
      }
    }
    int status = 0;
    // Polls without blocking for at most 200 ticks of 50 ms, the 10 seconds named in the failure
    // text.
    for (int tick = 0; tick < 200 && ::waitpid(child, &status, WNOHANG) == 0; ++tick) ::usleep(50'000);
    // The child is still running: it is killed and reaped, so no stray reader outlives the case,
    // and the failure is recorded.
    if (::waitpid(child, &status, WNOHANG) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << c.name << ": still reading after 10 s";
      continue;
    }
    // Passes only on a normal exit with code 0; death by a signal, or exit code 1 or 2, fails.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": status " << status;
  }
}

TEST(ReadSamples, MissingFileOrFolderReadsEmptyAndCreatesNothing) {
  TempDataFolder dir;
  EXPECT_TRUE(read_samples(dir.path).empty());
  // Reading creates neither the feedback folder nor any missing parent of a data folder that does
  // not exist.
  EXPECT_FALSE(fs::exists(dir.path / "feedback"));
  EXPECT_TRUE(read_samples(dir.path / "absent" / "deeper").empty());
  EXPECT_FALSE(fs::exists(dir.path / "absent"));
}

// Lines that are not UTF-8 may be text a user saved in another encoding: reading skips them, and a
// rewrite keeps them byte for byte after the samples, in file order.
TEST(RewriteSamples, KeepsLinesThatAreNotUtf8ByteForByte) {
  const std::string a = R"({"id":"a","source":"s","reading":"low","correction":"high","text":"A"})" "\n";
  const std::string latin1 = "{\"id\":\"l\",\"source\":\"s\",\"reading\":\"low\",\"correction\":\"low\",\"text\":\"caf\xe9\"}\r\n";
  const std::string b = R"(["b",2,"s","low","high","B"])" "\n";
  // As its name says, these bytes are not valid UTF-8, so this last line is kept rather than read,
  // though it also lacks required fields.
  const std::string surrogate_last = "{\"id\":\"c\",\"text\":\"\xed\xa0\x80\"}";  // no final LF either
  TempDataFolder dir;
  // Among the samples are a CR LF line that is not UTF-8, a UTF-8 line that is not JSON, and an
  // unended non-UTF-8 last line. Only the non-UTF-8 lines are kept; the undecodable UTF-8 line is
  // dropped and does not come back after the rewrite.
  dir.write_samples(a + latin1 + "not json\n" + b + surrogate_last);
  SamplesRead read = read_samples_file(dir.path);
  ASSERT_EQ(ids_of(read.samples), (std::vector<std::string>{"a", "b"}));
  // kept.lines holds latin1 with its own CR LF, then surrogate_last still without a line end.
  EXPECT_EQ(read.kept, (KeptBytes{latin1 + surrogate_last, std::nullopt}));

  Sample renamed = read.samples[0];
  renamed.id = "a2";
  // Samples are written in the order given, b before the renamed a, each ended by LF and followed
  // by the kept bytes unchanged.
  ASSERT_TRUE(rewrite_locked(dir.path, {read.samples[1], renamed}, read.kept).ok());
  const std::string rewritten =
      sample_line(read.samples[1]) + "\n" + sample_line(renamed) + "\n" + latin1 + surrogate_last;
  EXPECT_EQ(dir.read_samples_bytes(), rewritten);
  EXPECT_EQ(ids_of(read_samples(dir.path)), (std::vector<std::string>{"b", "a2"}));
  EXPECT_FALSE(fs::exists(dir.path / "feedback" / ".samples.tmp"));
}

TEST(RewriteSamples, ReplacesTheWholeFile) {
  TempDataFolder dir;
  // The rewrite drops the unknown key `extra`, sorts the flags keys and writes the absent scorer
  // as an empty string.
  dir.write_samples(R"({"id":"a","ts":3,"source":"s","reading":"low","correction":"high","text":"A","extra":true,)"
                    R"("flags":[{"index":0,"start":1,"end":2,"level":"high","reasons":[]}]})"
                    "\n");
  auto samples = read_samples(dir.path);
  ASSERT_TRUE(rewrite_locked(dir.path, samples).ok());
  EXPECT_EQ(dir.read_samples_bytes(),
            R"({"id":"a","ts":3,"source":"s","reading":"low","correction":"high","text":"A",)"
            R"("flags":[{"end":2,"index":0,"level":"high","reasons":[],"start":1}],"scorer":""})"
            "\n");

  // Temporary files left over from earlier crashed rewrites (of this version or an earlier one) do
  // not leak into the next rewrite and do not stay.
  const pid_t ended = ::fork();
  // A child that exits at once and is reaped leaves a pid whose process is gone, so its leftover
  // counts as a dead writer's.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // The leftovers are the bare name of earlier versions, a gone process's, and this process's own;
  // each holds LEFTOVER, so any leak into the new file would show.
  const std::vector<std::string> leftovers = {".samples.tmp", ".samples.tmp." + std::to_string(ended),
                                              ".samples.tmp." + std::to_string(::getpid())};
  for (const auto& name : leftovers) std::ofstream(dir.path / "feedback" / name) << "LEFTOVER\n";
  // A rewrite with no samples and no kept bytes leaves an empty file, not a missing one.
  ASSERT_TRUE(rewrite_locked(dir.path, {}).ok());
  EXPECT_EQ(dir.read_samples_bytes(), "");
  EXPECT_TRUE(fs::exists(dir.path / "feedback" / "samples.jsonl"));
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.path / "feedback" / name)) << name;
}

TEST(RewriteSamples, CreatesPrivateFolderAndFile) {
  TempDataFolder dir;
  const fs::path data = dir.path / "new" / "data";
  // The data folder and its parent `new` do not exist yet; the rewrite creates them.
  ASSERT_TRUE(rewrite_locked(data, {Sample{"a", 1, "s", "low", "low", "t", nullptr, ""}}).ok());
  // A failed stat leaves `st` zeroed, so a missing path reads as mode 0 and fails the checks
  // below.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  // Every folder made, the parent `new` included, is 0700; the samples and lock files are 0600.
  EXPECT_EQ(mode(dir.path / "new"), 0700u);
  EXPECT_EQ(mode(data), 0700u);
  EXPECT_EQ(mode(data / "feedback"), 0700u);
  EXPECT_EQ(mode(data / "feedback" / "samples.jsonl"), 0600u);
  EXPECT_EQ(mode(data / "feedback" / ".samples.lock"), 0600u);
}

TEST(RewriteSamples, FailuresLeaveTheOldFileAndSayWhy) {
  const std::string old = R"({"id":"a","source":"s","reading":"low","correction":"high","text":"A"})" "\n";
  {
    // The temporary file cannot be created.
    TempDataFolder dir;
    dir.write_samples(old);
    // A non-empty folder at this process's own temporary name makes opening the temporary fail
    // with EISDIR; stale cleanup never removes this process's own name.
    fs::create_directories(dir.path / "feedback" / (".samples.tmp." + std::to_string(::getpid())) / "inside");
    auto status = rewrite_locked(dir.path, {});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "Is a directory (os error 21)");
    // The failed rewrite leaves the old content byte for byte.
    EXPECT_EQ(dir.read_samples_bytes(), old);
  }
  {
    // The feedback folder cannot be made: a file stands in its place.
    TempDataFolder dir;
    { std::ofstream(dir.path / "feedback") << "x"; }
    // A plain file named feedback makes creating the folder fail with ENOTDIR.
    auto status = rewrite_locked(dir.path, {});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "Not a directory (os error 20)");
  }
  {
    // The samples file is a folder: it reads as nothing, and a rewrite cannot replace it.
    TempDataFolder dir;
    fs::create_directories(dir.path / "feedback" / "samples.jsonl" / "x");
    SamplesRead read = read_samples_file(dir.path);
    EXPECT_TRUE(read.samples.empty());
    EXPECT_TRUE(read.not_a_regular_file);
    // The rewrite refuses with the fixed text rather than an OS error, and the folder and its
    // content stay.
    auto status = rewrite_locked(dir.path, {}, read.kept);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, kNotARegularSamplesFileText);
    EXPECT_TRUE(fs::is_directory(dir.path / "feedback" / "samples.jsonl" / "x"));
  }
}

// A last line without LF is either the torn end of an append that died (never acknowledged: cut
// off) or a line that reads or may be a user's own (kept, and ended with an LF).
TEST(AppendSample, CutsATornEndAndKeepsAnyOtherUnfinishedLine) {
  const std::string a = R"({"id":"a","source":"s","reading":"low","correction":"high","text":"A"})" "\n";
  const std::string whole = R"({"id":"w","source":"s","reading":"low","correction":"high","text":"W"})";
  const std::string latin1 = "{\"id\":\"l\",\"source\":\"s\",\"reading\":\"low\",\"correction\":\"low\",\"text\":\"caf\xe9\"}";
  struct Case {
    const char* name;
    std::string before;
    std::string kept;  // what is left of `before` ahead of the new line
  };
  // A torn end is a last line that does not decode and is UTF-8 up to where it stops, possibly
  // inside a character; it is cut, and a torn first line leaves the file empty. A whole sample,
  // even one ending in CR, and a line holding bytes that are not UTF-8 are ended with LF instead.
  const Case cases[] = {
      {"ends with LF", a, a},
      {"torn between characters", a + R"({"id":"torn","source":"s","rea)", a},
      {"torn inside a 3-byte character", a + "{\"id\":\"t\",\"source\":\"s\",\"reading\":\"low\",\"correction\":\"low\",\"text\":\"\xe2\x82\xac\xe2\x82", a},
      {"torn inside a 4-byte character", a + "[\"t\",1,\"s\",\"low\",\"low\",\"\xf0\x9f\x98", a},
      {"a torn first line", "{\"id\":\"t\",\"te\xe2", ""},
      {"a whole sample without LF", a + whole, a + whole + "\n"},
      {"a whole sample cut before its LF", a + whole + "\r", a + whole + "\r\n"},
      {"not UTF-8 inside the line", a + latin1, a + latin1 + "\n"},
      {"a byte that starts no character", a + "junk\xff", a + "junk\xff\n"},
  };
  for (const auto& c : cases) {
    TempDataFolder dir;
    dir.write_samples(c.before);
    Sample b{"b", 2, "s", "low", "mixed", "B", nullptr, ""};
    ASSERT_TRUE(append_locked(dir.path, b).ok()) << c.name;
    EXPECT_EQ(dir.read_samples_bytes(), c.kept + sample_line(b) + "\n") << c.name;
    const auto ids = ids_of(read_samples(dir.path));
    // Whatever came before, the new line reads back last, so it never joined an unended line.
    EXPECT_TRUE(!ids.empty() && ids.back() == "b") << c.name;
  }
}

// What killed writes left in a data folder is removed at start: files of our own naming whose writer
// is gone, or that are old; never a live writer's fresh one, this process's own, a link, or anything
// reached through a link.
TEST(StaleTemporaries, AStartRemovesOnlyWhatDeadWritersLeft) {
  const EndedAndLiveWriters writers;
  // `ended` serves as a gone writer's pid and `live` as a running writer's in the names below.
  const pid_t ended = writers.ended, live = writers.live;
  const std::string dead_id = std::to_string(ended), live_id = std::to_string(live), own_id = std::to_string(::getpid());
  enum class Made { kFile, kLinkToAFile };
  struct Row {
    std::string name;  // relative to the data folder
    bool stays;
    bool old = false;
    Made made = Made::kFile;
  };
  // A dead writer's file goes; a live writer's stays until it is old; this process's own stays
  // even when old; the bare name of earlier versions stays while fresh, as no lock is held here,
  // and goes once old. A link stays even with a dead pid, names with more after the pid or a sign
  // before it stay, and settings temporaries follow the same pid rule.
  const Row rows[] = {
      {"feedback/.samples.tmp." + dead_id, false},
      {"feedback/.samples.tmp." + live_id, true},
      {"feedback/.samples.tmp." + live_id, false, true},
      {"feedback/.samples.tmp." + own_id, true, true},
      {"feedback/.samples.tmp", true},
      {"feedback/.samples.tmp", false, true},
      {"feedback/.samples.tmp." + dead_id, true, false, Made::kLinkToAFile},
      {"feedback/.samples.tmp." + dead_id + "x", true},
      {"feedback/.samples.tmp.-" + dead_id, true},
      {"feedback/samples.jsonl", true, true},
      {".settings.json." + dead_id + ".tmp", false},
      {".settings.json." + live_id + ".tmp", true},
      {"settings.json", true, true},
  };
  // A minute past kStaleTemporaryAge, so these rows count as old without resting on the exact
  // boundary.
  const auto long_ago = fs::file_time_type::clock::now() - kStaleTemporaryAge - std::chrono::minutes(1);
  for (const auto& row : rows) {
    // Labels each failure with its row, since several rows share a name.
    SCOPED_TRACE(row.name + (row.old ? ", old" : "") + (row.made == Made::kLinkToAFile ? ", a link" : ""));
    TempDataFolder dir;
    fs::create_directories(dir.path / "feedback");
    const fs::path path = dir.path / row.name;
    const fs::path outside = dir.path / "outside";
    if (row.made == Made::kLinkToAFile) {
      std::ofstream(outside) << "kept";
      // The link leads to a file outside the feedback folder that must survive, so removal must
      // not follow it.
      fs::create_symlink(outside, path);
    } else {
      std::ofstream(path) << "partial";
      if (row.old) fs::last_write_time(path, long_ago);
    }
    remove_stale_temporaries_in(dir.path);
    // is_symlink counts a link as present by itself, as exists would report on its target instead.
    EXPECT_EQ(fs::is_symlink(path) || fs::exists(path), row.stays);
    if (row.made == Made::kLinkToAFile) {
      EXPECT_TRUE(fs::exists(outside));
    }
  }

  // A feedback folder that is a link leads out of the data folder: nothing there is touched.
  TempDataFolder dir, elsewhere;
  const fs::path dead_temporary = elsewhere.path / (".samples.tmp." + dead_id);
  std::ofstream(dead_temporary) << "partial";
  // feedback is a link to another folder holding a dead writer's temporary; cleanup from the data
  // folder must not follow it there.
  fs::create_symlink(elsewhere.path, dir.path / "feedback");
  remove_stale_temporaries_in(dir.path);
  EXPECT_TRUE(fs::exists(dead_temporary));
}

}  // namespace
}  // namespace brivel
