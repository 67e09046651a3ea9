#include "lib/feedback_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lib/text_utf8.h"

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

// A forked child that runs `body`, which writes its replies as lines to the fd it is given.
struct Child {
  pid_t pid;
  int replies;  // read end
};

Child start_child(const std::function<void(int)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

void write_line(int fd, std::string line) {
  line += '\n';
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

// Every line the child wrote, once it has ended (or was killed); closes the pipe.
std::vector<std::string> replies_of(const Child& child) {
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(child.replies, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    all.append(buffer, static_cast<size_t>(n));
  }
  ::close(child.replies);
  std::vector<std::string> lines;
  for (size_t at = 0, lf; (lf = all.find('\n', at)) != std::string::npos; at = lf + 1) lines.push_back(all.substr(at, lf - at));
  return lines;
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

// A samples file that swallows what is written (a pipe, /dev/null) or is endless (/dev/zero) never
// reads back: a save into it fails, however big the sample, and never waits on it. Run in a child
// killed after 20 s, so a save that blocks fails the test.
TEST(FeedbackCommands, SaveIntoAnythingButARegularFileFails) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a pipe with no reader", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    for (const size_t text_bytes : {size_t{10}, size_t{1} << 20}) {
      TempDataFolder dir;
      fs::create_directories(dir.path / "feedback");
      c.make(dir.samples_file());
      const Child child = start_child([&](int out) {
        auto saved = call(dir.path, "feedback_save", {{"sample", page_sample(std::string(text_bytes, 'x'))}});
        write_line(out, saved.error.value_or("replied " + saved.value.value_or(Json()).dump()));
        auto listed = feedback_list(dir.path);
        write_line(out, listed ? listed->dump() : listed.error().message);
      });
      int status = 0;
      for (int tick = 0; tick < 400 && ::waitpid(child.pid, &status, WNOHANG) == 0; ++tick) ::usleep(50'000);
      if (::waitpid(child.pid, &status, WNOHANG) == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        ADD_FAILURE() << c.name << ": the save still waits after 20 s";
      }
      EXPECT_EQ(replies_of(child), (std::vector<std::string>{kNotARegularSamplesFileText, kNotARegularSamplesFileText}))
          << c.name << ", " << text_bytes << " bytes";
    }
  }
}

// The reader refuses a line nested deeper than it takes; a save refuses such flags before writing,
// and saves everything the reader reads back, flags unchanged.
TEST(FeedbackCommands, SaveRefusesFlagsTheReaderWouldRefuse) {
  for (const int depth : {1, 254, 255, 256, 257, 1000}) {
    TempDataFolder dir;
    Json flags = Json::array();
    for (int level = 1; level < depth; ++level) flags = Json::array({std::move(flags)});
    Json sample = page_sample("deep");
    sample["flags"] = flags;
    auto out = call(dir.path, "feedback_save", {{"sample", sample}});
    if (out.value) {
      EXPECT_EQ(feedback_get(dir.path, out.value->get<std::string>()).value()["flags"], flags) << depth << " levels";
      EXPECT_LE(depth, kMaxSampleFlagsDepth);
    } else {
      EXPECT_EQ(out.error.value_or(""), kFlagsTooDeepText) << depth << " levels";
      EXPECT_FALSE(fs::exists(dir.path / "feedback")) << depth << " levels: nothing written";
      EXPECT_GT(depth, kMaxSampleFlagsDepth);
    }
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
  auto list = feedback_list(dir.path).value();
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
    EXPECT_EQ(feedback_get(dir.path, id).value(), Json(nullptr)) << id;
  }
  EXPECT_EQ(dir.read_samples_bytes(), content);

  EXPECT_EQ(feedback_delete(dir.path, "dup").value(), Json(true));
  EXPECT_EQ(dir.read_samples_bytes(), line("a") + line("b"));
}

// A line nested 100,000 deep (the JSON library copies and writes values recursively) is a bad line
// like any other: skipped when read, dropped by a rewrite.
TEST(FeedbackCommands, DeeplyNestedLineIsSkipped) {
  TempDataFolder dir;
  auto line = [](const char* id) { return sample_line(Sample{id, 1, "s", "low", "high", id, nullptr, ""}) + "\n"; };
  const std::string deep = R"({"id":"deep","source":"s","reading":"low","correction":"high","text":"t","flags":)" +
                           std::string(100'000, '[') + std::string(100'000, ']') + "}\n";
  dir.write_samples(line("a") + deep + line("b"));
  EXPECT_EQ(feedback_list(dir.path).value().size(), 2u);
  EXPECT_EQ(feedback_get(dir.path, "b").value()["text"], "b");
  EXPECT_EQ(feedback_get(dir.path, "deep").value(), Json(nullptr));
  EXPECT_EQ(feedback_delete(dir.path, "deep").value(), Json(false));
  EXPECT_EQ(dir.read_samples_bytes(), line("a") + deep + line("b"));
  EXPECT_EQ(feedback_delete(dir.path, "a").value(), Json(true));
  EXPECT_EQ(dir.read_samples_bytes(), line("b"));
}

// A line that is not UTF-8 hides nothing after it; a delete keeps it byte for byte, delete all empties.
TEST(FeedbackCommands, NonUtf8LineHidesNothingAndSurvivesDeleteButNotDeleteAll) {
  TempDataFolder dir;
  auto line = [](const char* id) { return sample_line(Sample{id, 1, "s", "low", "high", id, nullptr, ""}) + "\n"; };
  const std::string foreign = "{\"id\":\"later\",\"text\":\"\xed\xa0\x80\"}\n";
  dir.write_samples(line("a") + line("b") + foreign + line("after"));
  EXPECT_EQ(feedback_get(dir.path, "after").value()["text"], "after");
  EXPECT_EQ(feedback_list(dir.path).value().size(), 3u);

  EXPECT_EQ(feedback_delete(dir.path, "a").value(), Json(true));
  EXPECT_EQ(dir.read_samples_bytes(), line("b") + line("after") + foreign);
  EXPECT_EQ(feedback_delete(dir.path, "after").value(), Json(true));
  EXPECT_EQ(dir.read_samples_bytes(), line("b") + foreign);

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

  // True when the cap is a disk of that size, where every file shares the space.
  bool is_disk() const { return mounted_; }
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
    auto list = feedback_list(dir.path).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], id);
    EXPECT_EQ(feedback_get(dir.path, id).value()["text"], "after the full disk");
    EXPECT_EQ(feedback_delete(dir.path, id).value(), Json(true));
    EXPECT_EQ(ids_of(read_samples(dir.path)), std::vector<std::string>{"filler"});
  }
}

// Names in the folder that a write may have left behind.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().starts_with(".samples.tmp")) found.push_back(entry.path().filename());
  }
  return found;
}

// A write that fails for lack of space takes away what it made, so the space is there for the next
// small save: a delete leaves no temporary as big as the file, a save into no file yet no file.
TEST(FeedbackCommands, AWriteThatFailsForSpaceLeavesNothingAndTheNextSaveIsStored) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // One page per line: 40 of them on a disk of 50 pages leave too little to rewrite 39.
  auto page_lines = [page](int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
      Sample s{"s" + std::to_string(100 + i), 1, "s", "low", "high", "", nullptr, ""};
      s.text.assign(page - sample_line(s).size() - 1, 'x');
      bytes += sample_line(s) + "\n";
    }
    return bytes;
  };
  struct Row {
    const char* name;
    std::string before;  // the samples file, none when empty
    std::function<Outcome(const fs::path&)> fail;
  };
  const Row rows[] = {
      {"a delete", page_lines(40), [](const fs::path& d) { return call(d, "feedback_delete", {{"id", "s100"}}); }},
      {"a save into no file yet", "",
       [page](const fs::path& d) { return call(d, "feedback_save", {{"sample", page_sample(std::string(60 * page, 'y'))}}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataFolder dir;
    CappedDataFolder cap(dir.path, 50 * page);
    if (!cap.is_disk()) GTEST_SKIP() << "needs a small disk of its own (a private tmpfs)";
    fs::create_directories(dir.path / "feedback");
    if (!row.before.empty()) dir.write_samples(row.before);

    const Outcome failed = row.fail(dir.path);
    EXPECT_EQ(failed.error.value_or("succeeded"), cap.full_text());
    EXPECT_EQ(temporaries_in(dir.path / "feedback"), std::vector<std::string>{});
    EXPECT_EQ(fs::exists(dir.samples_file()), !row.before.empty());
    EXPECT_TRUE(dir.read_samples_bytes() == row.before) << "the file changed";

    const std::string id = save(dir.path, page_sample(std::string(3000, 'z')));
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(read_samples(dir.path).back().id, id);
  }
}

// A samples file that is a link (into a synced folder, say) is saved to and deleted from where it
// leads, and stays a link: a deleted sample is gone from the file the saves wrote to.
TEST(FeedbackCommands, ALinkedSamplesFileIsSavedToAndDeletedFromWhereItLeads) {
  const std::string old_line = sample_line(Sample{"old", 1, "s", "low", "high", "old", nullptr, ""}) + "\n";
  struct Row {
    const char* name;
    std::string link;    // what the link in the feedback folder holds
    std::string before;  // the file in the synced folder, none when empty
  };
  const Row rows[] = {
      {"an absolute link", "", old_line},
      {"a relative link", "../synced/samples.jsonl", old_line},
      {"a link to a link", "../synced/alias.jsonl", old_line},
      {"a link to no file yet", "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataFolder dir;
    const fs::path synced = dir.path / "synced";
    const fs::path target = synced / "samples.jsonl";
    fs::create_directories(dir.path / "feedback");
    fs::create_directories(synced);
    fs::create_symlink("samples.jsonl", synced / "alias.jsonl");
    if (!row.before.empty()) std::ofstream(target, std::ios::binary) << row.before;
    const fs::path link_text = row.link.empty() ? target : fs::path(row.link);
    fs::create_symlink(link_text, dir.samples_file());
    auto texts_at_target = [&] {
      TempDataFolder view;
      fs::create_directories(view.path / "feedback");
      fs::copy_file(target, view.samples_file());
      std::vector<std::string> texts;
      for (const auto& s : read_samples(view.path)) texts.push_back(s.text);
      return texts;
    };
    auto still_linked = [&] {
      std::error_code ec;
      return fs::is_symlink(dir.samples_file()) && fs::read_symlink(dir.samples_file(), ec) == link_text;
    };
    std::vector<std::string> kept = row.before.empty() ? std::vector<std::string>{} : std::vector<std::string>{"old"};

    const std::string a = save(dir.path, page_sample("a"));
    save(dir.path, page_sample("b"));
    EXPECT_EQ(call(dir.path, "feedback_delete", {{"id", a}}).value, Json(true));
    kept.push_back("b");
    EXPECT_EQ(texts_at_target(), kept);
    EXPECT_TRUE(still_linked());
    save(dir.path, page_sample("c"));
    kept.push_back("c");
    EXPECT_EQ(texts_at_target(), kept);

    EXPECT_EQ(call(dir.path, "feedback_delete_all", Json::object()).value, Json(nullptr));
    EXPECT_EQ(texts_at_target(), std::vector<std::string>{});
    EXPECT_TRUE(still_linked());
    EXPECT_EQ(temporaries_in(dir.path / "feedback"), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(synced), std::vector<std::string>{});
  }
}

// A link to what is not a regular file is refused by saves and deletes alike, and both leave it as it
// was: nothing written there could be read back, and renaming over it would replace a device or pipe.
TEST(FeedbackCommands, ALinkToAPipeIsRefusedBySavesAndDeletes) {
  TempDataFolder dir;
  fs::create_directories(dir.path / "feedback");
  const fs::path pipe = dir.path / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_symlink(pipe, dir.samples_file());
  for (const char* command : {"feedback_save", "feedback_delete_all"}) {
    const Json args = command == std::string_view("feedback_save") ? Json{{"sample", page_sample("x")}} : Json::object();
    EXPECT_EQ(call(dir.path, command, args).error.value_or("answered"), kNotARegularSamplesFileText) << command;
  }
  EXPECT_TRUE(fs::is_symlink(dir.samples_file()));
  EXPECT_TRUE(fs::is_fifo(pipe));
}

// Whatever other than a regular file is at the samples path, or where its link leads, every command
// refuses alike, none waiting on it, and it stays as it was.
TEST(FeedbackCommands, AnythingButARegularFileIsRefusedByEveryCommand) {
  auto make_pipe = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  auto make_socket = [](const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(p.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the socket file stays
  };
  auto make_folder = [](const fs::path& p) { fs::create_directory(p); };
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool linked;  // made elsewhere, with a link at the samples path
    fs::file_type type;
  };
  const Kind kinds[] = {
      {"a pipe", make_pipe, false, fs::file_type::fifo},
      {"a link to a pipe", make_pipe, true, fs::file_type::fifo},
      {"a socket", make_socket, false, fs::file_type::socket},
      {"a folder", make_folder, false, fs::file_type::directory},
      {"a link to a folder", make_folder, true, fs::file_type::directory},
      {"a link to /dev/null", [](const fs::path&) {}, true, fs::file_type::character},
  };
  const std::vector<std::pair<std::string, Json>> commands = {
      {"feedback_save", {{"sample", page_sample("x")}}},
      {"feedback_list", Json::object()},
      {"feedback_get", {{"id", "x"}}},
      {"feedback_delete", {{"id", "x"}}},
      {"feedback_delete_all", Json::object()},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDataFolder dir;
    fs::create_directories(dir.path / "feedback");
    const fs::path made = kind.linked ? dir.path / "elsewhere" : dir.samples_file();
    if (kind.type == fs::file_type::character) fs::create_symlink("/dev/null", dir.samples_file());
    else kind.make(made);
    if (kind.linked && kind.type != fs::file_type::character) fs::create_symlink(made, dir.samples_file());

    // In a child, so a command that waits on a pipe is caught instead of hanging the tests.
    const Child child = start_child([&](int out) {
      for (const auto& [name, args] : commands) {
        const Outcome o = call(dir.path, name, args);
        write_line(out, name + ": " + (o.error ? *o.error : "answered " + o.value.value_or(Json("nothing")).dump()));
      }
    });
    int status = 0;
    for (int tick = 0; tick < 400 && ::waitpid(child.pid, &status, WNOHANG) == 0; ++tick) ::usleep(50'000);
    if (::waitpid(child.pid, &status, WNOHANG) == 0) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      ADD_FAILURE() << "a command still waits after 20 s";
    }
    std::vector<std::string> expected;
    for (const auto& command : commands) expected.push_back(command.first + ": " + kNotARegularSamplesFileText);
    EXPECT_EQ(replies_of(child), expected);
    EXPECT_EQ(fs::is_symlink(dir.samples_file()), kind.linked);
    EXPECT_EQ(fs::status(dir.samples_file()).type(), kind.type) << "what was at the path was replaced";
    EXPECT_EQ(temporaries_in(dir.path / "feedback"), std::vector<std::string>{});
  }
}

// A rewrite (a delete, a delete all) keeps the permissions of the file it replaces, where a link
// leads or at the path itself; a file made new is private.
TEST(FeedbackCommands, ARewriteKeepsTheFilesPermissions) {
  struct Row {
    const char* name;
    bool linked;
    std::optional<fs::perms> before;  // none: no file yet
    const char* command;
    fs::perms after;
  };
  using P = fs::perms;
  const P rw_r_r = P::owner_read | P::owner_write | P::group_read | P::others_read;
  const P rw = P::owner_read | P::owner_write;
  const P rw_r = rw | P::group_read;
  const Row rows[] = {
      {"a linked file of 0644, delete", true, rw_r_r, "feedback_delete", rw_r_r},
      {"a linked file of 0644, delete all", true, rw_r_r, "feedback_delete_all", rw_r_r},
      {"a linked file of 0640, delete", true, rw_r, "feedback_delete", rw_r},
      {"a linked file of 0600, delete all", true, rw, "feedback_delete_all", rw},
      {"a plain file of 0644, delete", false, rw_r_r, "feedback_delete", rw_r_r},
      {"a link to no file yet, delete all", true, std::nullopt, "feedback_delete_all", rw},
      {"no file yet, delete all", false, std::nullopt, "feedback_delete_all", rw},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataFolder dir;
    fs::create_directories(dir.path / "feedback");
    const fs::path file = row.linked ? dir.path / "synced.jsonl" : dir.samples_file();
    if (row.linked) fs::create_symlink(file, dir.samples_file());
    if (row.before) {
      std::ofstream(file, std::ios::binary) << sample_line(Sample{"a", 1, "s", "low", "high", "a", nullptr, ""}) << "\n"
                                            << sample_line(Sample{"b", 1, "s", "low", "high", "b", nullptr, ""}) << "\n";
      fs::permissions(file, *row.before);
    }
    const Json args = row.command == std::string_view("feedback_delete") ? Json{{"id", "a"}} : Json::object();
    const Outcome o = call(dir.path, row.command, args);
    ASSERT_FALSE(o.error) << *o.error;
    EXPECT_EQ(fs::status(file).permissions(), row.after);
    EXPECT_EQ(fs::is_symlink(dir.samples_file()), row.linked);
    EXPECT_EQ(read_samples(dir.path).size(), row.command == std::string_view("feedback_delete") ? 1u : 0u);
  }
}

// A small disk that what killed writes left has filled: a save removes what is stale (its writer is
// gone) and tries again, so it is stored; a live writer's fresh temporary stays, and the save says
// the disk is full.
TEST(FeedbackCommands, ASaveOnADiskFilledByStaleTemporariesIsStored) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const EndedAndLiveWriters writers;
  const pid_t ended = writers.ended, live = writers.live;
  struct Row {
    const char* name;
    std::string temporary;  // relative to the data folder
    bool linked;            // the samples file links to synced/samples.jsonl
    bool stored;
  };
  const std::string dead_id = std::to_string(ended), live_id = std::to_string(live);
  const Row rows[] = {
      {"a dead rewrite's samples temporary", "feedback/.samples.tmp." + dead_id, false, true},
      {"a dead write's settings temporary", ".settings.json." + dead_id + ".tmp", false, true},
      {"a dead rewrite's temporary beside a linked file", "synced/.samples.tmp." + dead_id, true, true},
      {"a live rewrite's fresh temporary", "feedback/.samples.tmp." + live_id, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDataFolder dir;
    CappedDataFolder cap(dir.path, 40 * page);
    if (!cap.is_disk()) GTEST_SKIP() << "needs a small disk of its own (a private tmpfs)";
    fs::create_directories(dir.path / "feedback");
    fs::create_directories(dir.path / "synced");
    const fs::path file = row.linked ? dir.path / "synced" / "samples.jsonl" : dir.samples_file();
    if (row.linked) fs::create_symlink(file, dir.samples_file());
    // Whole pages of samples, so the next line needs a page of its own.
    std::string before;
    for (int i = 0; i < 4; ++i) {
      Sample s{"s" + std::to_string(i), 1, "s", "low", "high", "", nullptr, ""};
      s.text.assign(page - sample_line(s).size() - 1, 'x');
      before += sample_line(s) + "\n";
    }
    std::ofstream(file, std::ios::binary) << before;
    // The temporary takes every page left.
    const fs::path temporary = dir.path / row.temporary;
    {
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      const std::string chunk(page, 't');
      while (::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      ::close(fd);
    }

    const Outcome saved = call(dir.path, "feedback_save", {{"sample", page_sample(std::string(3000, 'z'))}});
    if (row.stored) {
      ASSERT_TRUE(saved.value) << saved.error.value_or("");
      EXPECT_EQ(read_samples(dir.path).back().id, saved.value->get<std::string>());
      EXPECT_FALSE(fs::exists(temporary));
    } else {
      EXPECT_EQ(saved.error.value_or("stored"), cap.full_text());
      EXPECT_TRUE(fs::exists(temporary)) << "a live writer's temporary was removed";
      EXPECT_TRUE(dir.read_samples_bytes() == before) << "the file changed";
    }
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
  pid_t child = 0;  // the last one run
  auto run_killed = [&](auto&& operation, std::chrono::microseconds delay) {
    pid_t pid = child = ::fork();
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
    ASSERT_EQ(after.kept, KeptBytes{}) << "round " << round;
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
      else if (!do_save && fs::exists(dir.path / "feedback" / (".samples.tmp." + std::to_string(child)))) ++killed_mid_rewrite;
      else ++killed_unchanged;
    }
  }
  std::cout << "[ crash    ] a save takes " << save_span << " us, a delete " << delete_span << " us; kills before any change: " << killed_unchanged
            << ", inside a rewrite: " << killed_mid_rewrite << ", after the change: " << killed_changed << "\n";
}

// Kills saves of a long text of 3-byte characters at random points of their write until some kills
// have cut the file inside a character. Every save that replied with its id stays listed, fetchable
// and deletable, and the save after each kill is seen.
TEST(FeedbackCrashSafety, KilledMidAppendHidesNoSave) {
  TempDataFolder dir;
  std::string text;
  for (int i = 0; i < 2'000'000; ++i) text += "\u20ac";
  const Json long_sample = page_sample(text);
  std::vector<std::string> acknowledged = {save(dir.path, long_sample)};
  const auto line_size = static_cast<long>(fs::file_size(dir.samples_file()));

  // Saves the long text in a child that is killed once the file has grown by `grown_by` bytes (the
  // kernel copies a write page by page, and the size shows how far it got); the id it replied, if any.
  auto save_killed = [&](long grown_by, bool& killed) {
    const auto size_before = static_cast<long>(fs::file_size(dir.samples_file()));
    Child child = start_child([&](int out) {
      auto saved = feedback_save(dir.path, long_sample);
      if (saved) write_line(out, saved->get<std::string>());
    });
    int status = 0;
    killed = false;
    while (::waitpid(child.pid, &status, WNOHANG) != child.pid) {
      struct stat st {};
      if (::stat(dir.samples_file().c_str(), &st) == 0 && st.st_size >= size_before + grown_by) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, &status, 0);
        killed = WIFSIGNALED(status);
        break;
      }
    }
    auto replies = replies_of(child);
    return replies.empty() ? std::string() : replies.front();
  };

  std::mt19937 rng(20261218);
  std::vector<std::string> after_ids;
  int rounds = 0, kills = 0, cut_inside_a_character = 0, cut_between_characters = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (; rounds < 100 && cut_inside_a_character < 3 && std::chrono::steady_clock::now() < give_up; ++rounds) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    bool killed = false;
    const std::string id = save_killed(std::uniform_int_distribution<long>(1, line_size)(rng), killed);
    kills += killed;
    if (!id.empty()) acknowledged.push_back(id);
    const std::string bytes = dir.read_samples_bytes();
    if (!bytes.empty() && bytes.back() != '\n') {
      const std::string_view last_line = std::string_view(bytes).substr(bytes.rfind('\n') + 1);
      ++(is_valid_utf8(last_line) ? cut_between_characters : cut_inside_a_character);
    }

    // The next save is seen, whatever the kill left.
    const std::string after_text = "after round " + std::to_string(rounds);
    after_ids.push_back(save(dir.path, page_sample(after_text)));
    ASSERT_EQ(feedback_get(dir.path, after_ids.back()).value()["text"], after_text);

    // Every acknowledged save is listed and fetched whole, then deleted to keep the file small.
    for (const auto& saved : acknowledged) {
      const Json list = feedback_list(dir.path).value();
      EXPECT_TRUE(std::any_of(list.begin(), list.end(), [&](const Json& s) { return s["id"] == saved; })) << saved;
      EXPECT_TRUE(feedback_get(dir.path, saved).value()["text"] == text) << saved;
      EXPECT_EQ(feedback_delete(dir.path, saved).value(), Json(true)) << saved;
      EXPECT_EQ(feedback_get(dir.path, saved).value(), Json(nullptr)) << saved;
    }
    acknowledged.clear();
  }
  std::set<std::string> listed;
  for (const auto& s : Json(feedback_list(dir.path).value())) listed.insert(s["id"].get<std::string>());
  for (const auto& id : after_ids) EXPECT_TRUE(listed.count(id)) << id;
  std::cout << "[ torn     ] " << rounds << " rounds, " << kills << " kills, "
            << cut_inside_a_character << " cut inside a character, " << cut_between_characters << " between characters\n";
  EXPECT_GT(cut_inside_a_character, 0) << "no kill landed inside a character: the case was not tried";
}

// Two instances on one data folder save and delete at the same time: every reply stays true. Each
// deletes its own half of the seeded samples and some of its own saves.
TEST(FeedbackConcurrency, TwoInstancesSavingAndDeletingKeepEveryReply) {
  TempDataFolder dir;
  std::string seeded = sample_line(Sample{"big", 1, "s", "low", "high", std::string(512 * 1024, 'b'), nullptr, ""}) + "\n";
  constexpr int kSeeds = 60;
  for (int i = 0; i < kSeeds; ++i) {
    const std::string id = "seed-" + std::to_string(i);
    seeded += sample_line(Sample{id, 2, "s", "low", "high", id, nullptr, ""}) + "\n";
  }
  dir.write_samples(seeded);

  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  auto instance = [&](int which) {
    return start_child([&, which](int out) {
      ::close(go[1]);
      char byte;
      (void)::read(go[0], &byte, 1);  // returns when the parent closes its end
      std::vector<std::string> own;
      for (int k = 0; k < kSeeds / 2; ++k) {
        auto saved = feedback_save(dir.path, page_sample("instance " + std::to_string(which) + " save " + std::to_string(k)));
        if (saved) own.push_back(saved->get<std::string>());
        write_line(out, saved ? "saved " + own.back() : "error " + saved.error().message);
        const std::string seed = "seed-" + std::to_string(2 * k + which);
        std::vector<std::string> deletes = {seed};
        if (k % 3 == 2 && own.size() >= 2) deletes.push_back(own[own.size() - 2]);
        for (const auto& id : deletes) {
          auto deleted = feedback_delete(dir.path, id);
          write_line(out, deleted ? (deleted->get<bool>() ? "deleted " : "not found ") + id : "error " + deleted.error().message);
        }
      }
    });
  };
  Child first = instance(0), second = instance(1);
  ::close(go[0]);
  ::close(go[1]);  // both start now

  std::set<std::string> expected = {"big"}, deleted;
  std::vector<std::string> failures;
  for (const Child& child : {first, second}) {
    for (const auto& reply : replies_of(child)) {
      const std::string id = reply.substr(reply.find(' ') + 1);
      if (reply.starts_with("saved ")) expected.insert(id);
      else if (reply.starts_with("deleted ")) deleted.insert(id);
      else failures.push_back(reply);
    }
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(deleted.size(), kSeeds + 2 * (kSeeds / 2 / 3)) << "every seed and every third own save";
  for (const auto& id : deleted) expected.erase(id);

  std::set<std::string> listed;
  for (const auto& s : Json(feedback_list(dir.path).value())) listed.insert(s["id"].get<std::string>());
  std::vector<std::string> lost, revived;
  std::set_difference(expected.begin(), expected.end(), listed.begin(), listed.end(), std::back_inserter(lost));
  std::set_difference(listed.begin(), listed.end(), expected.begin(), expected.end(), std::back_inserter(revived));
  EXPECT_EQ(lost, std::vector<std::string>{}) << "saves replied with an id, then gone";
  EXPECT_EQ(revived, std::vector<std::string>{}) << "deletes replied true, then back";
  EXPECT_EQ(std::count_if(fs::directory_iterator(dir.path / "feedback"), fs::directory_iterator(),
                          [](const fs::directory_entry& e) { return e.path().filename().string().starts_with(".samples.tmp"); }),
            0);
}

// Another instance holding the lock makes a save wait for it; one that never lets go (stopped, say)
// makes the wait give up with an error instead of hanging.
TEST(FeedbackConcurrency, SaveWaitsForTheLockAndAStuckHolderCannotHangIt) {
  TempDataFolder dir;
  auto holder = [&](std::chrono::milliseconds hold) {
    return start_child([&, hold](int out) {
      auto lock = lock_samples(dir.path);
      write_line(out, lock ? "locked" : lock.error().message);
      std::this_thread::sleep_for(hold);
    });
  };
  auto wait_locked = [](const Child& child) {
    std::string line;
    char c;
    while (::read(child.replies, &c, 1) == 1 && c != '\n') line += c;
    return line;
  };

  Child brief = holder(std::chrono::milliseconds(300));
  ASSERT_EQ(wait_locked(brief), "locked");
  auto saved = feedback_save(dir.path, page_sample("waited"));
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(feedback_get(dir.path, saved->get<std::string>()).value()["text"], "waited");
  replies_of(brief);
  ::waitpid(brief.pid, nullptr, 0);

  Child stuck = holder(std::chrono::hours(1));
  ASSERT_EQ(wait_locked(stuck), "locked");
  auto gave_up = lock_samples(dir.path, std::chrono::milliseconds(200));
  ASSERT_FALSE(gave_up.ok());
  EXPECT_EQ(gave_up.error().message, kSamplesBusyText);
  ::kill(stuck.pid, SIGKILL);
  ::waitpid(stuck.pid, nullptr, 0);
  replies_of(stuck);
  EXPECT_TRUE(lock_samples(dir.path, std::chrono::milliseconds(0)).ok()) << "a dead holder's lock is gone";
}

// The replies of commands whose answer may come from another thread.
struct Replies {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Outcome> got;

  ReplyFn reply_fn(const std::shared_ptr<Replies>& self) {
    return [self](Result<Json> r) {
      std::lock_guard lock(self->mutex);
      self->got.push_back(r ? Outcome{*r, std::nullopt} : Outcome{std::nullopt, r.error().message});
      self->arrived.notify_all();
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
  // Waits for `n` replies; the limit only catches a reply that never comes.
  std::vector<Outcome> wait_for(size_t n) {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; })) << "no reply";
    return got;
  }
};

// One instance deletes (each delete rewrites the file and holds the lock a while) as another saves
// through the commands: saves that find the lock taken wait in the queue, beside saves made at once.
// Every id replied is kept, every delete holds.
TEST(FeedbackConcurrency, CommandsWaitingOnThreadsKeepEverySave) {
  TempDataFolder dir;
  std::string seeded = sample_line(Sample{"big", 1, "s", "low", "high", std::string(512 * 1024, 'b'), nullptr, ""}) + "\n";
  constexpr int kSeeds = 40, kSaves = 40;
  for (int i = 0; i < kSeeds; ++i) seeded += sample_line(Sample{"seed-" + std::to_string(i), 2, "s", "low", "high", "x", nullptr, ""}) + "\n";
  dir.write_samples(seeded);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  auto start = [&](const std::function<void(int)>& body) {
    return start_child([&, body](int out) {
      ::close(go[1]);
      char byte;
      (void)::read(go[0], &byte, 1);
      body(out);
    });
  };
  const Child deleter = start([&](int out) {
    for (int k = 0; k < kSeeds; ++k) {
      auto deleted = feedback_delete(dir.path, "seed-" + std::to_string(k));
      write_line(out, deleted ? "deleted " + deleted->dump() : "error " + deleted.error().message);
    }
  });
  const Child saver = start([&](int out) {
    auto replies = std::make_shared<Replies>();
    const FeedbackStore store{dir.path};
    for (int k = 0; k < kSaves; ++k) {
      feedback_save_async(store, page_sample("save " + std::to_string(k)), replies->reply_fn(replies));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const auto& o : replies->wait_for(kSaves)) {
      write_line(out, o.value ? "saved " + o.value->get<std::string>() : "error " + o.error.value_or(""));
    }
  });
  ::close(go[0]);
  ::close(go[1]);

  std::set<std::string> saved;
  std::vector<std::string> failures;
  for (const Child& child : {deleter, saver}) {
    for (const auto& reply : replies_of(child)) {
      if (reply.starts_with("saved ")) saved.insert(reply.substr(6));
      else if (reply != "deleted true") failures.push_back(reply);
    }
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(saved.size(), size_t{kSaves});
  saved.insert("big");
  std::set<std::string> listed;
  for (const auto& s : read_samples(dir.path)) listed.insert(s.id);
  EXPECT_EQ(listed, saved) << "every replied save and nothing deleted";
}

// Two data folders whose samples files link to one big file (in a synced folder, say): one instance
// deletes through its link while the other saves through its own, several rounds. Every save
// answered with an id is in the file afterwards, and every delete holds.
TEST(FeedbackConcurrency, TwoDataFoldersLinkedToOneFileLoseNoSave) {
  TempDataFolder root;
  const fs::path shared = root.path / "synced" / "samples.jsonl";
  const fs::path deleting = root.path / "deleting", saving = root.path / "saving";
  fs::create_directories(shared.parent_path());
  for (const auto& folder : {deleting, saving}) {
    fs::create_directories(folder / "feedback");
    fs::create_symlink(shared, folder / "feedback" / "samples.jsonl");
  }
  constexpr int kRounds = 3, kBigLines = 52;
  {
    // Over 100 MB in big lines, so each rewrite takes long.
    std::ofstream out(shared, std::ios::binary);
    const std::string big(2 << 20, 'b');
    for (int i = 0; i < kBigLines; ++i) out << sample_line(Sample{"big-" + std::to_string(i), 1, "s", "low", "high", big, nullptr, ""}) << "\n";
    for (int r = 0; r < kRounds; ++r) out << sample_line(Sample{"seed-" + std::to_string(r), 2, "s", "low", "high", "seed", nullptr, ""}) << "\n";
  }
  ASSERT_GE(fs::file_size(shared), 100u << 20);

  std::set<std::string> saved;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int go[2], stop[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(stop), 0);
    auto wait_for_go = [&] {
      ::close(go[1]);
      char byte;
      (void)::read(go[0], &byte, 1);  // returns when the parent closes its end
    };
    const auto started = std::chrono::steady_clock::now();
    const Child deleter = start_child([&](int out) {
      ::close(stop[0]);
      ::close(stop[1]);
      wait_for_go();
      auto deleted = feedback_delete(deleting, "seed-" + std::to_string(round));
      write_line(out, deleted ? "deleted " + deleted->dump() : "error " + deleted.error().message);
    });
    const Child saver = start_child([&](int out) {
      ::close(stop[1]);
      wait_for_go();
      auto replies = std::make_shared<Replies>();
      const FeedbackStore store{saving};
      // Saves every 5 ms until the delete is done, and a few after it.
      size_t asked = 0;
      for (int after = 0; after < 5; ++asked) {
        feedback_save_async(store, page_sample("round " + std::to_string(round) + " save " + std::to_string(asked)),
                            replies->reply_fn(replies), std::chrono::seconds(120));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pollfd done{stop[0], POLLIN, 0};
        if (after > 0 || ::poll(&done, 1, 0) == 1) ++after;
      }
      for (const auto& o : replies->wait_for(asked)) {
        write_line(out, o.value ? "saved " + o.value->get<std::string>() : "error " + o.error.value_or(""));
      }
    });
    ::close(go[0]);
    ::close(go[1]);
    ::close(stop[0]);
    const std::vector<std::string> deleted = replies_of(deleter);
    const auto delete_took = std::chrono::steady_clock::now() - started;
    ::close(stop[1]);  // the saver makes its last saves now
    EXPECT_EQ(deleted, std::vector<std::string>{"deleted true"});
    std::vector<std::string> failures;
    size_t saves = 0;
    for (const auto& reply : replies_of(saver)) {
      if (reply.starts_with("saved ")) {
        saved.insert(reply.substr(6));
        ++saves;
      } else {
        failures.push_back(reply);
      }
    }
    for (const Child& child : {deleter, saver}) {
      int status = 0;
      ::waitpid(child.pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    std::cout << "[ linked   ] round " << round << ": " << saves << " saves while one delete rewrote "
              << fs::file_size(shared) / (1 << 20) << " MB in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(delete_took).count() << " ms\n";

    std::set<std::string> listed, lost;
    size_t big_lines = 0, seeds = 0;
    for (const auto& s : read_samples(saving)) {
      listed.insert(s.id);
      big_lines += s.id.starts_with("big-");
      seeds += s.id.starts_with("seed-");
    }
    std::set_difference(saved.begin(), saved.end(), listed.begin(), listed.end(), std::inserter(lost, lost.end()));
    EXPECT_EQ(lost, std::set<std::string>{}) << "saves answered with an id, then gone";
    EXPECT_EQ(big_lines, size_t{kBigLines});
    EXPECT_EQ(seeds, static_cast<size_t>(kRounds - 1 - round)) << "a delete answered true did not hold";
    EXPECT_TRUE(fs::is_symlink(deleting / "feedback" / "samples.jsonl") && fs::is_symlink(saving / "feedback" / "samples.jsonl"));
  }
  EXPECT_EQ(temporaries_in(shared.parent_path()), std::vector<std::string>{});
}

// Another instance that has taken the samples lock of `data_folder` and stopped.
Child stopped_lock_holder(const fs::path& data_folder) {
  const Child child = start_child([&](int out) {
    auto lock = lock_samples(data_folder);
    write_line(out, lock ? "locked" : lock.error().message);
    ::raise(SIGSTOP);
  });
  std::string line;
  char c;
  while (::read(child.replies, &c, 1) == 1 && c != '\n') line += c;
  EXPECT_EQ(line, "locked");
  int status = 0;
  EXPECT_EQ(::waitpid(child.pid, &status, WUNTRACED), child.pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  return child;
}

// Lets the lock go.
void end_holder(const Child& child) {
  ::kill(child.pid, SIGKILL);
  ::waitpid(child.pid, nullptr, 0);
  replies_of(child);
}

// Another instance that holds the lock and is stopped must not hold up the thread that runs the
// commands: save, delete and delete all answer once the lock is free, from the queue's worker, or
// say that another instance is busy when it never comes free.
TEST(FeedbackConcurrency, AStoppedHolderHoldsUpNoCaller) {
  TempDataFolder dir;
  auto stopped_holder = [&] { return stopped_lock_holder(dir.path); };
  dir.write_samples(sample_line(Sample{"old", 1, "s", "low", "high", "old", nullptr, ""}) + "\n");
  const FeedbackStore store{dir.path};

  // Held until the waits have begun, then let go: every command is carried out.
  Child holder = stopped_holder();
  auto replies = std::make_shared<Replies>();
  feedback_save_async(store, page_sample("waited"), replies->reply_fn(replies));
  feedback_delete_async(store, "old", replies->reply_fn(replies));
  EXPECT_EQ(replies->count(), 0u) << "a caller waited for the stopped instance";
  EXPECT_EQ(ids_of(read_samples(dir.path)), std::vector<std::string>{"old"});
  end_holder(holder);
  const auto done = replies->wait_for(2);
  std::set<std::string> answers;
  for (const auto& o : done) answers.insert(o.value ? o.value->dump() : "error " + o.error.value_or(""));
  const auto listed = read_samples(dir.path);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].text, "waited");
  EXPECT_EQ(answers, (std::set<std::string>{"true", "\"" + listed[0].id + "\""}));

  // Never let go: each command says another instance is busy, and nothing changes.
  holder = stopped_holder();
  const std::string before = dir.read_samples_bytes();
  auto busy = std::make_shared<Replies>();
  const auto wait = std::chrono::milliseconds(300);
  feedback_save_async(store, page_sample("never"), busy->reply_fn(busy), wait);
  feedback_delete_async(store, listed[0].id, busy->reply_fn(busy), wait);
  feedback_delete_all_async(store, busy->reply_fn(busy), wait);
  EXPECT_EQ(busy->count(), 0u);
  for (const auto& o : busy->wait_for(3)) EXPECT_EQ(o.error.value_or("replied"), kSamplesBusyText);
  EXPECT_EQ(dir.read_samples_bytes(), before);
  end_holder(holder);

  // A free lock and nothing waiting: answered before the call returns.
  auto at_once = std::make_shared<Replies>();
  feedback_delete_all_async(FeedbackStore{dir.path}, at_once->reply_fn(at_once));
  EXPECT_EQ(at_once->count(), 1u);
  EXPECT_EQ(dir.read_samples_bytes(), "");
}

// Commands asked while another instance holds the lock are carried out and answered in the order
// they were asked, and so is one asked as the lock frees while they may still wait. A few rounds of
// each: commands that raced for the lock came out in any order.
TEST(FeedbackConcurrency, WaitingCommandsAreCarriedOutAndAnsweredInTheOrderAsked) {
  struct Row {
    const char* name;
    std::vector<std::string> asked;  // "save <text>" or "delete all", 50 ms apart
    std::vector<std::string> left;   // texts on file at the end
  };
  const Row rows[] = {
      {"save, save, delete all", {"save a", "save b", "delete all"}, {"late"}},
      {"delete all, save, save", {"delete all", "save a", "save b"}, {"a", "b", "late"}},
  };
  for (const auto& row : rows) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
      TempDataFolder dir;
      dir.write_samples(sample_line(Sample{"old", 1, "s", "low", "high", "old", nullptr, ""}) + "\n");
      States states;
      states.feedback_store = FeedbackStore{dir.path};
      auto answers = std::make_shared<Replies>();
      auto ask = [&](const std::string& command) {
        const ReplyFn record = answers->reply_fn(answers);
        auto labelled = [record, command](Result<Json> r) {
          record(r ? Result<Json>(Json::array({command, *r})) : Result<Json>(make_error(command + ": " + r.error().message)));
        };
        if (command == "delete all") dispatch_command("feedback_delete_all", Json::object(), nullptr, states, labelled);
        else dispatch_command("feedback_save", {{"sample", page_sample(command.substr(5))}}, nullptr, states, labelled);
      };

      const Child holder = stopped_lock_holder(dir.path);
      for (const auto& command : row.asked) {
        ask(command);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(answers->count(), 0u);
      ::kill(holder.pid, SIGKILL);
      ask("save late");
      end_holder(holder);

      std::vector<std::string> order;
      for (const auto& o : answers->wait_for(row.asked.size() + 1)) {
        ASSERT_TRUE(o.value) << o.error.value_or("");
        order.push_back((*o.value)[0]);
        EXPECT_EQ((*o.value)[1].is_string(), order.back() != "delete all") << order.back() << " answered " << o.value->dump();
      }
      std::vector<std::string> expected = row.asked;
      expected.push_back("save late");
      EXPECT_EQ(order, expected);
      std::vector<std::string> texts;
      for (const auto& s : read_samples(dir.path)) texts.push_back(s.text);
      EXPECT_EQ(texts, row.left);
    }
  }
}

}  // namespace
}  // namespace brivel
