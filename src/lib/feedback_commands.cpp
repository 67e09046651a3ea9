#include "lib/feedback_commands.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "lib/json_bounded.h"
#include "lib/samples.h"
#include "lib/spawn_thread.h"

namespace brivel {
namespace {

namespace fs = std::filesystem;

bool is_band(const std::string& s) { return s == "low" || s == "mixed" || s == "high"; }

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Four bytes of the system random source; zeros when it cannot be read.
std::string random_suffix() {
  unsigned char bytes[4] = {};
  size_t got = 0;
  for (int attempt = 0; got < sizeof bytes && attempt < 10; ++attempt) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  if (got < sizeof bytes) std::fill(std::begin(bytes), std::end(bytes), 0);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Decodes one UTF-8 sequence at `i` (input is valid UTF-8: it came from JSON).
char32_t next_code_point(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    i += 1;
    return b;
  }
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t cp = b & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += static_cast<size_t>(extra) + 1;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

const FeedbackStore& store_of(const CommandInputs& in) { return *in.states.feedback_store; }
const fs::path& data_folder_of(const CommandInputs& in) { return store_of(in).data_folder; }

}  // namespace

std::string sample_preview(std::string_view text) {
  std::string out;
  size_t code_points = 0;
  bool pending_space = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = next_code_point(text, i);
    if (is_unicode_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      if (code_points == 80) return out + "\u2026";
      out += ' ';
      ++code_points;
      pending_space = false;
    }
    if (code_points == 80) return out + "\u2026";
    out.append(text, start, i - start);
    ++code_points;
  }
  return out;
}

namespace {

// What a writing command does once it holds the samples lock.
using LockedWork = std::function<Result<Json>(const SamplesLock&)>;

// A writing command after its checks: answered already, or work that needs the lock.
struct Prepared {
  std::optional<Result<Json>> answer;
  LockedWork work;
  MissingSamplesFile missing = MissingSamplesFile::kMake;
};

Result<Json> run_locked(const fs::path& data_folder, const Prepared& prepared, std::chrono::milliseconds wait) {
  auto lock = lock_samples(data_folder, wait, prepared.missing);
  if (!lock) return lock.error();
  return prepared.work(*lock);
}

Result<Json> run_now(const fs::path& data_folder, const Prepared& prepared) {
  if (prepared.answer) return *prepared.answer;
  return run_locked(data_folder, prepared, kSamplesLockWait);
}

// A body that throws is a fault in that command; answer it rather than end the process.
void reply_guarded(const ReplyFn& reply, const std::function<Result<Json>()>& body) {
  try {
    reply(body());
  } catch (const std::exception& e) {
    reply(make_error(std::string("internal error: ") + e.what()));
  }
}

}  // namespace

// Writes that could not take the lock at once, in the order they were asked. The front one is the
// one the worker is carrying out; it leaves the queue only once it is answered, so a command asked
// meanwhile waits behind it instead of going ahead on the main thread. At most one worker runs per
// queue; it ends when the queue is empty.
struct SamplesQueue {
  struct Waiting {
    // Run at its turn: a delete looks at the file as the writes before it left it.
    std::function<Prepared()> prepare;
    ReplyFn reply;
    std::chrono::steady_clock::time_point deadline;
  };
  std::mutex mutex;
  std::deque<Waiting> waiting;
  bool worker_running = false;  // true whenever `waiting` is not empty
};

std::shared_ptr<SamplesQueue> make_samples_queue() { return std::make_shared<SamplesQueue>(); }

namespace {

Result<Json> carry_out(const fs::path& data_folder, SamplesQueue::Waiting& item) {
  Prepared prepared = item.prepare();
  if (prepared.answer) return *prepared.answer;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(item.deadline - std::chrono::steady_clock::now());
  return run_locked(data_folder, prepared, std::max(left, std::chrono::milliseconds(0)));
}

// The worker: carries out and answers the queue's commands one after the other. It holds the queue
// and copies of all else it uses, so it touches nothing its caller owns.
void drain(const std::shared_ptr<SamplesQueue>& queue, const fs::path& data_folder) {
  for (;;) {
    SamplesQueue::Waiting item;
    {
      std::lock_guard hold(queue->mutex);
      if (queue->waiting.empty()) {
        queue->worker_running = false;
        return;
      }
      // Taken out but left in place, so the queue stays busy until the answer is given.
      item = std::exchange(queue->waiting.front(), {});
    }
    reply_guarded(item.reply, [&] { return carry_out(data_folder, item); });
    std::lock_guard hold(queue->mutex);
    queue->waiting.pop_front();
  }
}

// Runs the work at once when nothing waits and the lock is free. Otherwise the command waits in the
// store's queue, behind any asked before it, and the queue's worker carries it out and answers it
// (at most `wait` after it was asked), so the window never waits on another process, which may be
// stopped.
void run_in_order(const FeedbackStore& store, std::function<Prepared()> prepare, const ReplyFn& reply,
                  std::chrono::milliseconds wait) {
  SamplesQueue& queue = *store.queue;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock hold(queue.mutex);
  if (queue.waiting.empty()) {
    Prepared prepared = prepare();
    if (prepared.answer) {
      hold.unlock();
      return reply(*prepared.answer);
    }
    auto lock = lock_samples(store.data_folder, std::chrono::milliseconds(0), prepared.missing);
    if (lock || lock.error().message != kSamplesBusyText) {
      hold.unlock();
      return reply_guarded(reply, [&]() -> Result<Json> {
        if (!lock) return lock.error();
        return prepared.work(*lock);
      });
    }
    prepare = [prepared = std::move(prepared)] { return prepared; };
  }
  queue.waiting.push_back({std::move(prepare), reply, deadline});
  if (queue.worker_running) return;
  try {
    std::thread([queue = store.queue, data_folder = store.data_folder] { drain(queue, data_folder); }).detach();
    queue.worker_running = true;
  } catch (const std::system_error& e) {
    queue.waiting.pop_back();
    hold.unlock();
    reply(make_error(spawn_failure_text(e.code())));
  }
}

Prepared prepare_save(const fs::path& data_folder, const Json& sample_value) {
  auto decoded = decode_sample(sample_value);
  if (!decoded) return {decoded.error(), {}};
  if (!is_band(decoded->reading) || !is_band(decoded->correction)) return {make_error("bad band"), {}};
  // Refused before anything is written: a line nested deeper than the reader takes would be
  // answered with an id and then never listed.
  if (json_depth(decoded->flags) > kMaxSampleFlagsDepth) return {make_error(kFlagsTooDeepText), {}};
  return {std::nullopt, [data_folder, sample = std::move(*decoded)](const SamplesLock& lock) mutable -> Result<Json> {
            sample.ts = now_ms();
            sample.id = std::to_string(sample.ts) + "-" + random_suffix();
            if (auto appended = append_sample(lock, data_folder, sample); !appended) return appended.error();
            return Json(sample.id);
          }};
}

Prepared prepare_delete(const fs::path& data_folder, const std::string& id) {
  auto matches = [id](const Sample& s) { return s.id == id; };
  // A first look without the lock: nothing to delete writes nothing and creates no folder.
  const SamplesRead seen = read_samples_file(data_folder);
  if (seen.not_a_regular_file) return {make_error(kNotARegularSamplesFileText), {}};
  if (std::none_of(seen.samples.begin(), seen.samples.end(), matches)) return {Json(false), {}};
  // Read again holding the lock, so a save or delete of another instance is not undone.
  return {std::nullopt, [data_folder, matches](const SamplesLock& lock) -> Result<Json> {
            if (!lock.holds_file()) return Json(false);  // removed meanwhile
            SamplesRead read = read_samples_file(data_folder);
            if (std::erase_if(read.samples, matches) == 0) return Json(false);
            if (auto rewritten = rewrite_samples(lock, data_folder, read.samples, read.kept); !rewritten) {
              return rewritten.error();
            }
            return Json(true);
          },
          MissingSamplesFile::kLeave};
}

Prepared prepare_delete_all(const fs::path& data_folder) {
  return {std::nullopt, [data_folder](const SamplesLock& lock) -> Result<Json> {
            if (auto rewritten = rewrite_samples(lock, data_folder, {}); !rewritten) return rewritten.error();
            return Json(nullptr);
          }};
}

}  // namespace

Result<Json> feedback_save(const fs::path& data_folder, const Json& sample_value) {
  return run_now(data_folder, prepare_save(data_folder, sample_value));
}

Result<Json> feedback_list(const fs::path& data_folder) {
  SamplesRead read = read_samples_file(data_folder);
  if (read.not_a_regular_file) return make_error(kNotARegularSamplesFileText);
  std::vector<Sample>& samples = read.samples;
  std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ts > b.ts; });
  Json out = Json::array();
  for (const auto& s : samples) {
    Json summary = Json::object();
    summary["id"] = s.id;
    summary["ts"] = s.ts;
    summary["source"] = s.source;
    summary["reading"] = s.reading;
    summary["correction"] = s.correction;
    summary["preview"] = sample_preview(s.text);
    out.push_back(std::move(summary));
  }
  return out;
}

Result<Json> feedback_get(const fs::path& data_folder, const std::string& id) {
  const SamplesRead read = read_samples_file(data_folder);
  if (read.not_a_regular_file) return make_error(kNotARegularSamplesFileText);
  for (const auto& s : read.samples) {
    if (s.id == id) return sample_to_json(s);
  }
  return Json(nullptr);
}

Result<Json> feedback_delete(const fs::path& data_folder, const std::string& id) {
  return run_now(data_folder, prepare_delete(data_folder, id));
}

Result<Json> feedback_delete_all(const fs::path& data_folder) {
  return run_now(data_folder, prepare_delete_all(data_folder));
}

void feedback_save_async(const FeedbackStore& store, const Json& sample_value, const ReplyFn& reply,
                         std::chrono::milliseconds wait) {
  // Checked at once, answered in turn.
  Prepared prepared = prepare_save(store.data_folder, sample_value);
  run_in_order(store, [prepared = std::move(prepared)] { return prepared; }, reply, wait);
}

void feedback_delete_async(const FeedbackStore& store, const std::string& id, const ReplyFn& reply,
                           std::chrono::milliseconds wait) {
  run_in_order(store, [data_folder = store.data_folder, id] { return prepare_delete(data_folder, id); }, reply, wait);
}

void feedback_delete_all_async(const FeedbackStore& store, const ReplyFn& reply, std::chrono::milliseconds wait) {
  run_in_order(store, [data_folder = store.data_folder] { return prepare_delete_all(data_folder); }, reply, wait);
}

Json feedback_reveal(const fs::path& data_folder, const Revealer& reveal) {
  const fs::path file = samples_path(data_folder);
  std::error_code ec;
  if (fs::exists(file, ec)) reveal(RevealTarget{file, true});
  else reveal(RevealTarget{data_folder, false});
  return nullptr;
}

void cmd_feedback_save(const CommandInputs& in, ReplyFn reply) { feedback_save_async(store_of(in), in.arg, reply); }
Result<Json> cmd_feedback_list(const CommandInputs& in) { return feedback_list(data_folder_of(in)); }
Result<Json> cmd_feedback_get(const CommandInputs& in) {
  return feedback_get(data_folder_of(in), in.arg.get<std::string>());
}
void cmd_feedback_delete(const CommandInputs& in, ReplyFn reply) {
  feedback_delete_async(store_of(in), in.arg.get<std::string>(), reply);
}
void cmd_feedback_delete_all(const CommandInputs& in, ReplyFn reply) { feedback_delete_all_async(store_of(in), reply); }
Result<Json> cmd_feedback_reveal(const CommandInputs& in) {
  return feedback_reveal(data_folder_of(in), reveal_in_file_manager);
}

}  // namespace brivel
