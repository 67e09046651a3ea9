#include "lib/feedback_commands.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lib/samples_test_util.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  std::optional<Json> value;
  std::optional<std::string> error;
};

Outcome call(const fs::path& data_folder, std::string_view name, const Json& args) {
  States states;
  states.feedback_store = FeedbackStore{data_folder};
  Outcome out;
  int replies = 0;
  dispatch_command(name, args, nullptr, states, [&](Result<Json> r) {
    ++replies;
    if (r) out.value = *r;
    else out.error = r.error().message;
  });
  EXPECT_EQ(replies, 1) << name;
  return out;
}

Json page_sample(std::string text, std::string reading = "high", std::string correction = "low") {
  return Json{{"source", "Mail"},   {"reading", reading}, {"correction", correction},
              {"text", text},       {"scorer", "style-v2"},
              {"flags", Json::parse(R"([{"index":0,"start":0,"end":4,"level":"high","reasons":["stock phrase"]}])")}};
}

std::string save(const fs::path& data_folder, const Json& sample) {
  auto out = call(data_folder, "feedback_save", {{"sample", sample}});
  EXPECT_TRUE(out.value.has_value()) << out.error.value_or("");
  return out.value ? out.value->get<std::string>() : "";
}

TEST(FeedbackCommands, SaveListGetDeleteDeleteAll) {
  TempDataFolder dir;
  const std::string first = save(dir.path, page_sample("first text"));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::string second = save(dir.path, page_sample("second\n  text", "low", "mixed"));

  auto list = call(dir.path, "feedback_list", Json::object()).value.value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], second);  // newest first
  EXPECT_EQ(list[1]["id"], first);
  auto keys = [](const Json& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  };
  EXPECT_EQ(keys(list[0]), (std::vector<std::string>{"id", "ts", "source", "reading", "correction", "preview"}));
  EXPECT_EQ(list[0]["preview"], "second text");
  EXPECT_EQ(list[0]["reading"], "low");
  EXPECT_EQ(list[0]["correction"], "mixed");
  EXPECT_EQ(list[0]["source"], "Mail");

  auto got = call(dir.path, "feedback_get", {{"id", first}}).value.value();
  EXPECT_EQ(keys(got), (std::vector<std::string>{"id", "ts", "source", "reading", "correction", "text", "flags", "scorer"}));
  EXPECT_EQ(got["text"], "first text");
  EXPECT_EQ(got["scorer"], "style-v2");
  EXPECT_EQ(got["ts"], list[1]["ts"]);
  EXPECT_EQ(got["flags"].dump(), R"([{"end":4,"index":0,"level":"high","reasons":["stock phrase"],"start":0}])");

  EXPECT_EQ(call(dir.path, "feedback_delete", {{"id", first}}).value, Json(true));
  EXPECT_EQ(call(dir.path, "feedback_get", {{"id", first}}).value, Json(nullptr));
  EXPECT_EQ(call(dir.path, "feedback_list", Json::object()).value->size(), 1u);

  EXPECT_EQ(call(dir.path, "feedback_delete_all", Json::object()).value, Json(nullptr));
  EXPECT_EQ(call(dir.path, "feedback_list", Json::object()).value, Json::array());
  EXPECT_EQ(dir.read_samples_bytes(), "");
  EXPECT_TRUE(fs::exists(dir.samples_file()));
}

TEST(FeedbackCommands, SaveRejectsBadInputAndWritesNothing) {
  struct Case {
    const char* name;
    Json args;
    std::string error;
  };
  auto with = [](const char* key, Json value) {
    Json s = page_sample("t");
    s[key] = std::move(value);
    return Json{{"sample", s}};
  };
  Json no_text = page_sample("t");
  no_text.erase("text");
  const std::string prefix = "invalid args `sample` for command `feedback_save`: ";
  const Case cases[] = {
      {"reading capitalised", with("reading", "High"), "bad band"},
      {"reading another word", with("reading", "medium"), "bad band"},
      {"reading empty", with("reading", ""), "bad band"},
      {"correction padded", with("correction", " low"), "bad band"},
      {"no text", {{"sample", no_text}}, prefix + "missing field `text`"},
      {"text a number", with("text", 5), prefix + "invalid type: integer `5`, expected a string"},
      {"ts negative", with("ts", -4), prefix + "invalid value: integer `-4`, expected u64"},
      {"sample a string", {{"sample", "x"}}, prefix + "invalid type: string \"x\", expected struct Sample"},
      {"sample too short", {{"sample", Json::array({"a", 1, "s"})}}, prefix + "invalid length 3, expected struct Sample with 8 elements"},
      {"no sample", Json::object(), prefix + "command feedback_save missing required key sample"},
  };
  for (const auto& c : cases) {
    TempDataFolder dir;
    auto out = call(dir.path, "feedback_save", c.args);
    ASSERT_TRUE(out.error.has_value()) << c.name;
    EXPECT_EQ(*out.error, c.error) << c.name;
    EXPECT_FALSE(fs::exists(dir.path / "feedback")) << c.name;
  }
}

TEST(FeedbackCommands, SaveTakesArrayFormAndReplacesIdAndTs) {
  TempDataFolder dir;
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  Json s = page_sample("t", "mixed", "mixed");  // a correction equal to the reading is accepted
  s["id"] = "mine";
  s["ts"] = 5;
  const std::string id = save(dir.path, s);
  const std::string array_id = save(dir.path, Json::array({"x", 1, "App", "low", "high", "array text"}));

  auto samples = read_samples(dir.path);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].id, id);
  EXPECT_GE(samples[0].ts, static_cast<std::uint64_t>(before));
  EXPECT_EQ(id.substr(0, id.find('-')), std::to_string(samples[0].ts));
  EXPECT_EQ(samples[1].id, array_id);
  EXPECT_EQ(samples[1].text, "array text");
  EXPECT_EQ(samples[1].flags, Json(nullptr));
}

TEST(FeedbackCommands, IdsAreUniqueAcrossTenThousandSaves) {
  TempDataFolder dir;
  const std::regex shape("[0-9]+-[0-9a-f]{8}");
  std::set<std::string> ids;
  std::set<std::string> suffixes;
  for (int i = 0; i < 10000; ++i) {
    auto id = feedback_save(dir.path, page_sample("t"));
    ASSERT_TRUE(id.ok()) << id.error().message;
    const std::string text = id->get<std::string>();
    ASSERT_TRUE(std::regex_match(text, shape)) << text;
    ids.insert(text);
    suffixes.insert(text.substr(text.find('-') + 1));
  }
  EXPECT_EQ(ids.size(), 10000u);
  EXPECT_GT(suffixes.size(), 9990u);  // drawn anew each time, not counted up
  EXPECT_EQ(read_samples(dir.path).size(), 10000u);
}

TEST(FeedbackCommands, FreshDataFolder) {
  TempDataFolder dir;
  EXPECT_EQ(call(dir.path, "feedback_list", Json::object()).value, Json::array());
  EXPECT_EQ(call(dir.path, "feedback_get", {{"id", "1-00000000"}}).value, Json(nullptr));
  EXPECT_EQ(call(dir.path, "feedback_delete", {{"id", "1-00000000"}}).value, Json(false));
  EXPECT_FALSE(fs::exists(dir.path / "feedback"));
  EXPECT_EQ(call(dir.path, "feedback_delete_all", Json::object()).value, Json(nullptr));
  EXPECT_TRUE(fs::exists(dir.samples_file()));
  EXPECT_EQ(dir.read_samples_bytes(), "");
}

TEST(FeedbackCommands, ListOrderIsNewestFirstAndStable) {
  TempDataFolder dir;
  auto line = [](const char* id, int ts) {
    return sample_line(Sample{id, static_cast<std::uint64_t>(ts), "s", "low", "high", "t", nullptr, ""}) + "\n";
  };
  dir.write_samples(line("a", 5) + line("b", 9) + line("c", 5) + line("d", 9) + line("e", 1));
  auto list = feedback_list(dir.path);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "d", "a", "c", "e"}));
}

TEST(FeedbackCommands, DeleteRemovesEveryMatchAndLeavesOthersByteForByte) {
  TempDataFolder dir;
  auto line = [](const char* id) { return sample_line(Sample{id, 1, "s", "low", "high", id, nullptr, ""}) + "\n"; };
  const std::string content = line("a") + line("dup") + line("b") + line("dup");
  dir.write_samples(content);

  for (const char* id : {"", "c", "DUP", "dup ", "../feedback/samples.jsonl", "\"}", "a\n", "*", "\\u0061"}) {
    EXPECT_EQ(feedback_delete(dir.path, id).value(), Json(false)) << id;
    EXPECT_EQ(feedback_get(dir.path, id), Json(nullptr)) << id;
  }
  EXPECT_EQ(dir.read_samples_bytes(), content);

  EXPECT_EQ(feedback_delete(dir.path, "dup").value(), Json(true));
  EXPECT_EQ(dir.read_samples_bytes(), line("a") + line("b"));
}

TEST(FeedbackCommands, UnreadRestSurvivesDeleteButNotDeleteAll) {
  TempDataFolder dir;
  const std::string rest = "{\"id\":\"later\",\"text\":\"\xed\xa0\x80\"}\n" +
                           sample_line(Sample{"after", 1, "s", "low", "high", "t", nullptr, ""}) + "\n";
  dir.write_samples(sample_line(Sample{"a", 1, "s", "low", "high", "A", nullptr, ""}) + "\n" +
                    sample_line(Sample{"b", 2, "s", "low", "high", "B", nullptr, ""}) + "\n" + rest);
  EXPECT_EQ(feedback_delete(dir.path, "a").value(), Json(true));
  EXPECT_EQ(dir.read_samples_bytes(), sample_line(Sample{"b", 2, "s", "low", "high", "B", nullptr, ""}) + "\n" + rest);
  // Samples behind the stop are kept but not offered for deletion.
  EXPECT_EQ(feedback_delete(dir.path, "after").value(), Json(false));

  EXPECT_EQ(feedback_delete_all(dir.path).value(), Json(nullptr));
  EXPECT_EQ(dir.read_samples_bytes(), "");
}

// A data folder that holds at most `capacity` bytes: a tmpfs of that size in a private mount
// namespace (root), else a file size limit on this process, which cuts a write short the same way.
class CappedDataFolder {
 public:
  CappedDataFolder(const fs::path& folder, size_t capacity) : folder_(folder) {
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      const std::string options = "size=" + std::to_string(capacity) + ",mode=0700";
      mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    if (!mounted_) {
      std::cout << "[ note     ] no private tmpfs here; a file size limit stands in for the full disk\n";
      old_sigxfsz_ = ::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &old_limit_);
      rlimit capped = old_limit_;
      capped.rlim_cur = capacity;
      ::setrlimit(RLIMIT_FSIZE, &capped);
    }
  }
  ~CappedDataFolder() {
    lift();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    else ::signal(SIGXFSZ, old_sigxfsz_);
  }
  CappedDataFolder(const CappedDataFolder&) = delete;
  CappedDataFolder& operator=(const CappedDataFolder&) = delete;

  // The error a write past the cap meets.
  std::string full_text() const { return os_error_text(mounted_ ? ENOSPC : EFBIG); }
  void lift() {
    if (mounted_) ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT, "size=1m,mode=0700");
    else ::setrlimit(RLIMIT_FSIZE, &old_limit_);
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
  rlimit old_limit_{};
  sighandler_t old_sigxfsz_ = SIG_DFL;
};

// A save that runs out of disk must leave the file as it was: a line cut inside a character would
// stop reading there and hide every sample saved after it.
TEST(FeedbackCommands, SaveOnAFullDiskLeavesTheFileAsItWas) {
  struct Row {
    const char* name;
    std::string character;
    size_t bytes_that_fit;  // of the new text's first character
  };
  const Row rows[] = {{"2-byte character cut after 1", "\u00e9", 1},
                      {"3-byte character cut after 1", "\u20ac", 1},
                      {"3-byte character cut after 2", "\u20ac", 2}};
  const size_t capacity = 2 * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataFolder dir;
    CappedDataFolder cap(dir.path, capacity);

    // Where the new line's text starts: generated ids and times have one length (until 2286).
    std::string text;
    for (int i = 0; i < 100; ++i) text += row.character;
    Sample probe = decode_sample(page_sample(text)).value();
    probe.id = "1765000000000-00000000";
    probe.ts = 1765000000000;
    const size_t text_at = sample_line(probe).find(text);
    // One sample whose line fills the file up to where the disk runs out inside that character.
    const size_t before_size = capacity - text_at - row.bytes_that_fit;
    Sample filler = probe;
    filler.id = "filler";
    filler.text.clear();
    filler.text.assign(before_size - sample_line(filler).size() - 1, 'x');
    const std::string before = sample_line(filler) + "\n";
    ASSERT_EQ(before.size(), before_size);
    dir.write_samples(before);

    auto failed = feedback_save(dir.path, page_sample(text));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, cap.full_text());
    const std::string after_failure = dir.read_samples_bytes();
    EXPECT_EQ(after_failure.size(), before.size());
    EXPECT_TRUE(after_failure == before);

    cap.lift();
    auto saved = feedback_save(dir.path, page_sample("after the full disk"));
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    const std::string id = saved->get<std::string>();
    auto list = feedback_list(dir.path);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(feedback_get(dir.path, id)["text"], "after the full disk");
    EXPECT_EQ(feedback_delete(dir.path, id).value(), Json(true));
    EXPECT_EQ(ids_of(read_samples(dir.path)), std::vector<std::string>{"filler"});
  }
}

TEST(FeedbackCommands, HostileTextsStayOnOneLine) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string big(10 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = ' ';
  const Case cases[] = {
      {"line breaks", "one\ntwo\r\nthree\rfour\u2028five"},
      {"NUL characters", std::string("a\0b\0", 4)},
      {"JSON and path metacharacters", R"("},{"id":"x"}]\n../../etc/passwd \u0000)"},
      {"10 MB text", big},
  };
  for (const auto& c : cases) {
    TempDataFolder dir;
    const std::string id = save(dir.path, page_sample("before"));
    const std::string hostile = save(dir.path, page_sample(c.text));
    save(dir.path, page_sample("after"));

    const std::string bytes = dir.read_samples_bytes();
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3) << c.name;
    auto got = call(dir.path, "feedback_get", {{"id", hostile}}).value.value();
    EXPECT_EQ(got["text"].get<std::string>(), c.text) << c.name;
    EXPECT_EQ(read_samples(dir.path).size(), 3u) << c.name;
    EXPECT_EQ(call(dir.path, "feedback_delete", {{"id", hostile}}).value, Json(true)) << c.name;
    EXPECT_EQ(ids_of(read_samples(dir.path)).front(), id) << c.name;
    EXPECT_EQ(read_samples(dir.path).size(), 2u) << c.name;
  }
}

TEST(SamplePreview, WhiteSpaceAndLength) {
  const std::string a80(80, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string preview;
  };
  const Case cases[] = {
      {"81 characters", a80 + "b", a80 + "\u2026"},
      {"80 characters", a80, a80},
      {"white space only", " \t\n\u3000\u00a0 ", ""},
      {"runs become one space", "  one\n\ntwo \t three\r\n", "one two three"},
      {"every listed space", "a\u0085b\u1680c\u2000d\u200ae\u2028f\u2029g\u202fh\u205fi\u000bj\u000ck", "a b c d e f g h i j k"},
      {"not white space", "a\u200bb\u180ec", "a\u200bb\u180ec"},
      {"counted in code points", std::string(80, 'x') + "", std::string(80, 'x')},
      {"multibyte cut", [] { std::string s; for (int i = 0; i < 81; ++i) s += "\u65e5"; return s; }(),
       [] { std::string s; for (int i = 0; i < 80; ++i) s += "\u65e5"; return s + "\u2026"; }()},
      {"cut after a space", std::string(79, 'a') + " bc", std::string(79, 'a') + " \u2026"},
      {"emoji", std::string(79, 'a') + "\U0001F600", std::string(79, 'a') + "\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_preview(c.text), c.preview) << c.name;
}

TEST(FeedbackReveal, ShowsTheFileOrTheDataFolder) {
  TempDataFolder dir;
  std::vector<RevealTarget> shown;
  auto fake = [&](const RevealTarget& t) { shown.push_back(t); };

  EXPECT_EQ(feedback_reveal(dir.path, fake), Json(nullptr));
  ASSERT_TRUE(feedback_delete_all(dir.path).ok());
  EXPECT_EQ(feedback_reveal(dir.path, fake), Json(nullptr));

  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (RevealTarget{dir.path, false}));
  EXPECT_EQ(shown[1], (RevealTarget{dir.samples_file(), true}));
}

// Kills a child at random moments inside saves and deletes; the file must always read as the state
// before or after the operation, never a mix and never empty.
TEST(FeedbackCrashSafety, KilledMidOperationLeavesAWholeState) {
  TempDataFolder dir;
  const std::string big(256 * 1024, 'b');  // makes each rewrite long enough to be hit
  ASSERT_TRUE(feedback_save(dir.path, page_sample(big)).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(feedback_save(dir.path, page_sample("seed " + std::to_string(i))).ok());

  std::mt19937 rng(20261213);
  // Runs `operation` in a child and kills it after `delay` unless it finished first; true when killed.
  auto run_killed = [&](auto&& operation, std::chrono::microseconds delay) {
    pid_t pid = ::fork();
    if (pid == 0) {
      operation();
      ::_exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  };
  // How long each operation takes from fork to exit, so the kills spread over all of it.
  auto time_of = [&](auto&& operation) {
    auto start = std::chrono::steady_clock::now();
    run_killed(operation, std::chrono::seconds(60));
    return std::max<long>(
        500, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  };
  const long save_span = time_of([&] { (void)feedback_save(dir.path, page_sample("timing")); });
  const long delete_span = time_of([&] { (void)feedback_delete(dir.path, read_samples(dir.path).back().id); });

  int killed_unchanged = 0, killed_mid_rewrite = 0, killed_changed = 0;
  for (int round = 0; round < 200; ++round) {
    const std::vector<Sample> before = read_samples(dir.path);
    const bool do_save = before.size() <= 2 || round % 2 == 0;
    const long span = do_save ? save_span : delete_span;
    const std::chrono::microseconds delay(std::uniform_int_distribution<long>(0, span * 11 / 10)(rng));
    std::string deleted_id;
    const std::string text = "round " + std::to_string(round);
    bool killed;
    if (do_save) {
      killed = run_killed([&] { (void)feedback_save(dir.path, page_sample(text)); }, delay);
    } else {
      // Never the big sample, so every rewrite carries it.
      deleted_id = before[1 + std::uniform_int_distribution<size_t>(0, before.size() - 2)(rng)].id;
      killed = run_killed([&] { (void)feedback_delete(dir.path, deleted_id); }, delay);
    }
    SamplesRead after = read_samples_file(dir.path);
    ASSERT_FALSE(after.unread_from.has_value()) << "round " << round;
    ASSERT_FALSE(after.samples.empty()) << "round " << round;

    std::vector<Sample> expected = before;
    if (do_save) {
      ASSERT_TRUE(after.samples.size() == before.size() || after.samples.size() == before.size() + 1) << round;
      if (after.samples.size() == before.size() + 1) {
        EXPECT_EQ(after.samples.back().text, text) << round;
        expected.push_back(after.samples.back());
      }
    } else if (after.samples.size() != before.size()) {
      std::erase_if(expected, [&](const Sample& s) { return s.id == deleted_id; });
    }
    ASSERT_EQ(after.samples, expected) << "round " << round << (do_save ? " save" : " delete");
    if (killed) {
      if (after.samples != before) ++killed_changed;
      else if (!do_save && fs::exists(dir.path / "feedback" / ".samples.tmp")) ++killed_mid_rewrite;
      else ++killed_unchanged;
    }
  }
  std::cout << "[ crash    ] a save takes " << save_span << " us, a delete " << delete_span << " us; kills before any change: " << killed_unchanged
            << ", inside a rewrite: " << killed_mid_rewrite << ", after the change: " << killed_changed << "\n";
}

}  // namespace
}  // namespace brivel
