/*
 * Tests drive fetch_verified against one HTTPS test server shared by the suite and a fresh TempDir
 * per test, then check the returned text, the partial file and the final file. The fixture builds
 * each DownloadTarget with a digest from pattern_digest for the same size and seed as the served
 * body, so only an unaltered body of the right length reaches the rename. Failure outcomes are one
 * parameterised table. Tests that cancel or stall run the fetch through std::async and bound the
 * wait, so a transfer that never ends fails the test instead of hanging it.
 */
#include "lm/download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "lm/download_test_server.h"

namespace brivel {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using brivel::test_server::HttpsTestServer;
using brivel::test_server::pattern_digest;
using brivel::test_server::Route;
using brivel::test_server::TempDir;
namespace fs = std::filesystem;

// 3 * 1048576 + 123 = 3145851 bytes: with 1 MiB chunks, add submits three full chunks and finish
// submits the last 123-byte one, so the short-final-chunk path runs too.
constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 123;  // a few reads and a ragged end

class DownloadTest : public ::testing::Test {
 protected:
  // One server lives for the whole suite, so each test registers its routes under a path of its
  // own.
  static void SetUpTestSuite() { server_ = new HttpsTestServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The partial and final names are fixed within dir_, so every target made in one test points at
  // the same two files; some tests call target only to read those paths.
  DownloadTarget target(const std::string& path, std::uint64_t size = kSize, std::uint64_t seed = 1) {
    return {server_->url(path), pattern_digest(size, seed), size, dir_.path / "m.gguf.part", dir_.path / "m.gguf"};
  }
  // The server's CA file lets TLS verification pass; the idle limit equals the default and no
  // timings are collected.
  DownloadOptions options() const { return {server_->ca_file(), 60'000ms, nullptr}; }
  // An opts with an empty ca_file is replaced whole by options(), so a caller passing its own
  // options must start from options() to keep its other settings.
  Status fetch(const DownloadTarget& t, std::atomic<bool>& cancel, std::vector<std::uint64_t>* steps = nullptr,
               DownloadOptions opts = {}) {
    if (opts.ca_file.empty()) opts = options();
    return fetch_verified(
        t, cancel, [steps](std::uint64_t n) { if (steps) steps->push_back(n); }, opts);
  }
  // A missing file and an empty one both give 0, so tests that care about existence also check
  // fs::exists.
  static std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
  }
  // Only the size is checked here; the digest was already compared by fetch_verified before it
  // renamed the file.
  bool final_ok(const DownloadTarget& t) const {
    return fs::exists(t.final_path) && size_of(t.final_path) == t.size;
  }

  static HttpsTestServer* server_;
  TempDir dir_;
};
HttpsTestServer* DownloadTest::server_ = nullptr;

TEST_F(DownloadTest, SuccessMovesTheVerifiedFileIntoPlace) {
  server_->route("/ok", Route{.body_size = kSize});
  auto t = target("/ok");
  std::atomic<bool> cancel{false};
  auto result = fetch(t, cancel);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(final_ok(t));
  EXPECT_FALSE(fs::exists(t.partial));
  // CURLOPT_USERAGENT sends kDownloadUserAgent, which holds this text.
  EXPECT_EQ(server_->last_user_agent(), "Brivel/0.6 (model download)");
  // The file under the final name is the body itself, byte for byte.
  std::ifstream in(t.final_path, std::ios::binary);
  std::vector<char> head(16);
  in.read(head.data(), 16);
  EXPECT_EQ(0, std::memcmp(head.data(), brivel::test_server::pattern_block(1).data(), 16));
}

// hopN redirects to hop(N-1) and hop1 to /target, so /hop5 takes five redirects (kMaxRedirects)
// and /hop6 takes six. Redirect answers are 3xx, so headers_done never opens the partial and the
// failure keeps no file.
TEST_F(DownloadTest, RedirectsUpToFiveAreFollowedASixthFails) {
  server_->route("/target", Route{.body_size = kSize});
  for (int i = 1; i <= 6; ++i) {
    server_->route("/hop" + std::to_string(i), Route{.location = i == 1 ? "/target" : "/hop" + std::to_string(i - 1)});
  }
  std::atomic<bool> cancel{false};
  auto five = target("/hop5");
  ASSERT_TRUE(fetch(five, cancel).ok());
  EXPECT_TRUE(final_ok(five));

  // Removed so the second fetch cannot pass final-file checks on the first one's result.
  fs::remove(five.final_path);
  auto six = target("/hop6");
  auto result = fetch(six, cancel);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, StartsWith("Download failed: "));
  EXPECT_THAT(result.error().message, HasSubstr("redirect"));
  EXPECT_FALSE(fs::exists(six.final_path));
  EXPECT_FALSE(fs::exists(six.partial));
}

TEST_F(DownloadTest, ProgressStepsAreSpacedAndCountUp) {
  // 32 chunks of 64 KiB every 30 ms: a second or more, so several steps, yet never one per chunk.
  server_->route("/slow", Route{.body_size = 2 * 1024 * 1024, .chunk_delay = 30ms});
  auto t = target("/slow", 2 * 1024 * 1024);
  std::atomic<bool> cancel{false};
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> steps;
  auto result = fetch_verified(
      t, cancel, [&](std::uint64_t n) { steps.emplace_back(std::chrono::steady_clock::now(), n); }, options());
  ASSERT_TRUE(result.ok()) << result.error().message;
  // About 960 ms of body with steps more than 200 ms apart gives a few steps; take reports only
  // once kProgressEvery has passed since the last one.
  ASSERT_GE(steps.size(), 2u);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_GT(steps[i].second, steps[i - 1].second);
    EXPECT_GE(steps[i].first - steps[i - 1].first, 200ms);
  }
  // take refuses data that would push received past target.size before counting it, so no step can
  // exceed the size.
  EXPECT_LE(steps.back().second, t.size);
}

// The timer counts from the answer, not from the request: a slow answer alone is no progress.
TEST_F(DownloadTest, ProgressTimerStartsWhenTheAnswerArrives) {
  // open_partial resets last_progress when the answer arrives, so the 400 ms header wait does not
  // count toward the 200 ms spacing; the test expects no step for this 256 KiB body.
  server_->route("/late-small", Route{.body_size = 256 * 1024, .header_delay = 400ms});
  auto t = target("/late-small", 256 * 1024);
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> steps;
  auto result = fetch(t, cancel, &steps);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_THAT(steps, ::testing::IsEmpty());
}

// The partial file is made once the request has succeeded, before any of the body arrives.
TEST_F(DownloadTest, AnswerBrokenOffBeforeTheBodyLeavesTheTruncatedPartial) {
  // drop_after 0 ends the answer right after its headers. headers_done still opens the partial
  // with O_TRUNC on the 2xx status, so the stale text is cut to zero bytes and, since a sink
  // exists, the error reads as interrupted.
  server_->route("/headers-only", Route{.body_size = kSize, .drop_after = 0});
  auto t = target("/headers-only");
  std::ofstream(t.partial) << "left by an earlier attempt";
  std::atomic<bool> cancel{false};
  auto result = fetch(t, cancel);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, StartsWith("Download interrupted: "));
  EXPECT_TRUE(fs::exists(t.partial));
  EXPECT_EQ(size_of(t.partial), 0u);
  EXPECT_FALSE(fs::exists(t.final_path));
}

// Every failure leaves no file under the final name; some keep the partial file for inspection
// (the next attempt truncates it), the rest delete it.
struct FailureCase {
  const char* name;
  Route route;
  std::uint64_t catalog_size;
  const char* prefix;       // the error text starts with this
  const char* contains;     // and holds this
  enum { kGone, kLeft, kEither } partial;  // a reset may beat the first byte to the client
};

// gtest prints this case name instead of a byte dump of the struct when a case fails.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailureTest, EndsWithOneLineAndNoFinalFile) {
  const auto& c = GetParam();
  std::string path = std::string("/fail-") + c.name;
  server_->route(path, c.route);
  auto t = target(path, c.catalog_size);
  std::atomic<bool> cancel{false};
  auto result = fetch(t, cancel);
  ASSERT_FALSE(result.ok());
  const auto& text = result.error().message;
  EXPECT_THAT(text, StartsWith(c.prefix));
  EXPECT_THAT(text, HasSubstr(c.contains));
  // Each error must be a single line of text.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(t.final_path));
  if (c.partial != FailureCase::kEither) {
    EXPECT_EQ(fs::exists(t.partial), c.partial == FailureCase::kLeft);
  }
}

const char* const kMismatch = kChecksumMismatchText;

// 404 and 500 end as CURLE_HTTP_RETURNED_ERROR before any sink exists, so the text is "Download
// failed" plus the effective URL. Short and flipped bodies finish normally and fail the size or
// digest check; the longer body stops in take as TooLong; all of these discard the partial.
// huge_header relies on CURLE_OUT_OF_MEMORY with an empty error buffer being reworded to "too
// large". The last three break off after a successful answer, so the partial stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"not_found", Route{.status = 404}, kSize, "Download failed: ", "404", FailureCase::kGone},
        FailureCase{"server_error", Route{.status = 500}, kSize, "Download failed: ", "500", FailureCase::kGone},
        FailureCase{"one_byte_short", Route{.body_size = kSize - 1}, kSize, kMismatch, "", FailureCase::kGone},
        FailureCase{"wrong_bytes", Route{.body_size = kSize, .flip_byte = kSize / 2}, kSize, kMismatch, "", FailureCase::kGone},
        FailureCase{"longer_than_catalog", Route{.body_size = kSize + 1}, kSize, kMismatch, "", FailureCase::kGone},
        FailureCase{"endless_redirects", Route{.location = "/fail-endless_redirects"}, kSize, "Download failed: ",
                    "redirect", FailureCase::kGone},
        FailureCase{"huge_header", Route{.body_size = kSize, .header_filler = 400 * 1024}, kSize,
                    "Download failed: ", "too large", FailureCase::kGone},
        FailureCase{"length_lies", Route{.body_size = kSize - 1000, .declared_length = kSize}, kSize,
                    "Download interrupted: ", "1000 bytes remaining", FailureCase::kLeft},
        FailureCase{"dropped_mid_body", Route{.body_size = kSize, .drop_after = 1024 * 1024}, kSize,
                    "Download interrupted: ", "", FailureCase::kLeft},
        FailureCase{"reset_mid_body", Route{.body_size = kSize, .reset_after = 1024 * 1024}, kSize,
                    "Download interrupted: ", "reset", FailureCase::kEither}),
    [](const auto& info) { return std::string(info.param.name); });

// The body is correct, so only the digest text can fail: each replacement differs from the
// lower-case hex that hex() builds, and the != comparison rejects it.
TEST_F(DownloadTest, OnlyTheExactDigestTextVerifies) {
  server_->route("/digest", Route{.body_size = kSize});
  std::string right = pattern_digest(kSize, 1);
  std::string upper = right;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const std::string& digest : {std::string(), std::string(64, '0'), upper}) {
    auto t = target("/digest");
    t.digest = digest;
    std::atomic<bool> cancel{false};
    auto result = fetch(t, cancel);
    ASSERT_FALSE(result.ok()) << "digest '" << digest << "' verified";
    EXPECT_EQ(result.error().message, kChecksumMismatchText);
    EXPECT_FALSE(fs::exists(t.final_path));
  }
}

// For CURLE_HTTP_RETURNED_ERROR the effective URL is appended in parentheses; with no redirect it
// equals t.url.
TEST_F(DownloadTest, NotFoundNamesTheAddress) {
  auto t = target("/nowhere");
  std::atomic<bool> cancel{false};
  auto result = fetch(t, cancel);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, HasSubstr("404"));
  EXPECT_THAT(result.error().message, HasSubstr(t.url));
}

// The failure comes before any headers, so no partial is opened; a null on_progress is fine
// because take tests it before calling.
TEST_F(DownloadTest, GarbageInsteadOfTlsFailsCleanly) {
  HttpsTestServer garbage(HttpsTestServer::Mode::Garbage);
  DownloadTarget t{garbage.url("/x"), pattern_digest(kSize, 1), kSize, dir_.path / "g.part", dir_.path / "g"};
  std::atomic<bool> cancel{false};
  auto result = fetch_verified(t, cancel, nullptr, {garbage.ca_file(), 60'000ms, nullptr});
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, StartsWith("Download failed: "));
  EXPECT_FALSE(fs::exists(t.final_path));
  EXPECT_FALSE(fs::exists(t.partial));
}

// Only the stranger's CA is trusted, so verifying this server's certificate fails before any
// answer.
TEST_F(DownloadTest, UnknownCertificateAuthorityIsRefused) {
  server_->route("/ok-ca", Route{.body_size = kSize});
  auto t = target("/ok-ca");
  std::atomic<bool> cancel{false};
  HttpsTestServer stranger;  // its CA is not the one our server's certificate comes from
  auto result = fetch_verified(t, cancel, nullptr, {stranger.ca_file(), 60'000ms, nullptr});
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, StartsWith("Download failed: "));
  EXPECT_FALSE(fs::exists(t.final_path));
}

// Both routes write the same partial; the second attempt opens it with O_TRUNC, so its size falls
// from 2 MiB to 512 KiB instead of keeping the longer leftover. A successful fetch then renames
// the partial away.
TEST_F(DownloadTest, KilledServerLeavesPartialThatTheNextAttemptTruncates) {
  server_->route("/killed-late", Route{.body_size = kSize, .drop_after = 2 * 1024 * 1024});
  server_->route("/killed-early", Route{.body_size = kSize, .drop_after = 512 * 1024});
  std::atomic<bool> cancel{false};
  auto first = fetch(target("/killed-late"), cancel);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(size_of(target("/x").partial), 2u * 1024 * 1024);
  auto second = fetch(target("/killed-early"), cancel);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(size_of(target("/x").partial), 512u * 1024);

  server_->route("/after-killed", Route{.body_size = kSize});
  ASSERT_TRUE(fetch(target("/after-killed"), cancel).ok());
  EXPECT_TRUE(final_ok(target("/x")));
  EXPECT_FALSE(fs::exists(target("/x").partial));
}

// rename replaces a file already under the final name.
TEST_F(DownloadTest, WrongSizeFileInPlaceIsReplaced) {
  auto t = target("/replace");
  server_->route("/replace", Route{.body_size = kSize});
  std::ofstream(t.final_path) << "not a model";
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(fetch(t, cancel).ok());
  EXPECT_TRUE(final_ok(t));
}

// The digest mismatch discards the partial and skips the rename, so the 7-byte "earlier" stays.
TEST_F(DownloadTest, FailedDownloadKeepsAnEarlierFinalFileUntouched) {
  auto t = target("/bad-bytes");
  server_->route("/bad-bytes", Route{.body_size = kSize, .flip_byte = 7});
  std::ofstream(t.final_path) << "earlier";
  std::atomic<bool> cancel{false};
  ASSERT_FALSE(fetch(t, cancel).ok());
  EXPECT_EQ(size_of(t.final_path), 7u);
}

// With cancel already set, the first progress tick or the check after perform sets
// Stop::Cancelled, and that path unlinks the partial even though this attempt never opened it.
TEST_F(DownloadTest, CancelBeforeTheFirstReadRemovesAnOldPartial) {
  server_->route("/late-answer", Route{.body_size = kSize, .header_delay = 300ms});
  auto t = target("/late-answer");
  std::ofstream(t.partial) << "left by an earlier attempt";
  std::atomic<bool> cancel{true};
  auto result = fetch(t, cancel);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Download cancelled.");
  EXPECT_FALSE(fs::exists(t.partial));
  EXPECT_FALSE(fs::exists(t.final_path));
}

// The 4 s bound is below the 5 s header delay, so only keep_going's cancel check, run between
// ticks while nothing arrives, can end the fetch in time.
TEST_F(DownloadTest, CancelWhileTheRequestIsInFlight) {
  server_->route("/slow-answer", Route{.body_size = kSize, .header_delay = 5s});
  auto t = target("/slow-answer");
  std::atomic<bool> cancel{false};
  auto running = std::async(std::launch::async, [&] { return fetch(t, cancel); });
  std::this_thread::sleep_for(200ms);
  cancel = true;
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(running.wait_for(4s), std::future_status::ready) << "cancel was not honoured";
  auto result = running.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Download cancelled.");
  EXPECT_FALSE(fs::exists(t.partial));
}

// Both transfers read the one flag on their own in take and keep_going; the loop waits up to 4 s
// (400 × 10 ms) for two progress steps from either.
TEST_F(DownloadTest, CancelMidTransferStopsBothDownloads) {
  server_->route("/trickle", Route{.body_size = kSize, .chunk_delay = 20ms});
  TempDir other;
  auto a = target("/trickle");
  DownloadTarget b = a;
  b.partial = other.path / "b.part";
  b.final_path = other.path / "b";
  std::atomic<bool> cancel{false};
  std::atomic<int> progressed{0};
  auto run = [&](const DownloadTarget& t) {
    return fetch_verified(t, cancel, [&](std::uint64_t) { ++progressed; }, options());
  };
  auto first = std::async(std::launch::async, run, a);
  auto second = std::async(std::launch::async, run, b);
  for (int i = 0; i < 400 && progressed < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(progressed.load(), 2) << "no progress before the cancel";
  EXPECT_TRUE(fs::exists(a.partial) || fs::exists(b.partial));
  cancel = true;
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(4s), std::future_status::ready);
    auto result = f->get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Download cancelled.");
  }
  for (const auto& t : {a, b}) {
    EXPECT_FALSE(fs::exists(t.partial));
    EXPECT_FALSE(fs::exists(t.final_path));
  }
}

// 700 % 1000 is not 0, so idle_text writes "700 ms". On Stop::Idle finish flushes the sink and the
// partial is kept, holding exactly the 1 MiB received.
TEST_F(DownloadTest, StalledServerEndsAtTheIdleLimit) {
  server_->route("/stall", Route{.body_size = kSize, .stall_after = 1024 * 1024});
  auto t = target("/stall");
  std::atomic<bool> cancel{false};
  auto opts = options();
  opts.idle_limit = 700ms;
  auto running = std::async(std::launch::async, [&] { return fetch(t, cancel, nullptr, opts); });
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the idle limit did not end the transfer";
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Download interrupted: no data arrived for 700 ms");
  EXPECT_EQ(size_of(t.partial), 1024u * 1024);
  EXPECT_FALSE(fs::exists(t.final_path));
}

TEST_F(DownloadTest, StalledServerStillHonoursCancel) {
  server_->route("/stall-cancel", Route{.body_size = kSize, .stall_after = 1024 * 1024});
  auto t = target("/stall-cancel");
  std::atomic<bool> cancel{false};
  auto running = std::async(std::launch::async, [&] { return fetch(t, cancel); });
  // Waiting for the partial (up to 3 s) makes sure the answer has started, so the cancel lands
  // during the silence, not before the request.
  for (int i = 0; i < 300 && !fs::exists(t.partial); ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);  // well into the silence
  cancel = true;
  ASSERT_EQ(running.wait_for(3s), std::future_status::ready) << "cancel was not honoured while stalled";
  auto result = running.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "Download cancelled.");
  EXPECT_FALSE(fs::exists(t.partial));
}

// open fails with ENOENT inside the header callback; the FileError path returns os_error_text of
// that errno and deletes nothing.
TEST_F(DownloadTest, UnwritablePartialFileReportsTheSystemError) {
  server_->route("/ok-unwritable", Route{.body_size = kSize});
  auto t = target("/ok-unwritable");
  t.partial = dir_.path / "missing-folder" / "m.part";
  std::atomic<bool> cancel{false};
  auto result = fetch(t, cancel);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(t.final_path));
}

// open follows the symlink and every write fails with ENOSPC. Whether add reports it at a later
// chunk or finish returns it after the last one, the text comes from the same errno.
TEST_F(DownloadTest, FullDiskEndsWithTheSystemErrorAndNoFinalFile) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  server_->route("/ok-full", Route{.body_size = kSize});
  auto t = target("/ok-full");
  fs::create_symlink("/dev/full", t.partial);  // every write fails with "no space"
  std::atomic<bool> cancel{false};
  auto result = fetch(t, cancel);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "No space left on device (os error 28)");
  EXPECT_FALSE(fs::exists(t.final_path));
}

}  // namespace
}  // namespace brivel
