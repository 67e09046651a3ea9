// Downloads a 1 GB file from a loopback HTTPS server and prints the throughput, with the CPU time
// spent receiving, hashing and writing (hashing and writing run on workers beside the receiver). A reference run hashes the same bytes
// from memory in this process, so the figures can be compared across machines.
//
// Usage: download_bench [runs] [folder]   (default 3 runs into a fresh folder under the system
// temporary folder; give a folder on tmpfs, e.g. /dev/shm, to leave the disk out)
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <openssl/evp.h>

#include "lm/download.h"
#include "lm/download_test_server.h"

namespace {

using namespace brivel;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBytes = 1'000'000'000;

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// SHA-256 of the same bytes straight from memory: the ceiling for a verified download.
double reference_hash_mb_per_s() {
  const auto& block = test_server::pattern_block(1);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  auto start = Clock::now();
  for (std::uint64_t done = 0; done < kBytes; done += block.size()) {
    EVP_DigestUpdate(ctx, block.data(), std::min<std::uint64_t>(block.size(), kBytes - done));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, out, &n);
  EVP_MD_CTX_free(ctx);
  return kBytes / 1e6 / seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  test_server::HttpsTestServer server;
  test_server::Route route;
  route.body_size = kBytes;
  route.chunk = 1 << 20;
  server.route("/model.gguf", route);
  std::string digest = test_server::pattern_digest(kBytes, 1);
  test_server::TempDir scratch;
  std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : scratch.path;

  double reference = reference_hash_mb_per_s();
  std::printf("writing into %s\nreference: SHA-256 from memory %.0f MB/s\n", folder.c_str(), reference);
  double best = 0;
  for (int run = 1; run <= runs; ++run) {
    DownloadTarget target{server.url("/model.gguf"), digest, kBytes, folder / "model.gguf.part",
                          folder / "model.gguf"};
    DownloadTimings timings;
    DownloadOptions options{server.ca_file(), std::chrono::milliseconds(60'000), &timings};
    std::atomic<bool> cancel{false};
    double cpu_before = thread_cpu_seconds();
    double process_before = process_cpu_seconds();
    auto start = Clock::now();
    auto result = fetch_verified(target, cancel, nullptr, options);
    double wall = seconds(Clock::now() - start);
    double cpu = thread_cpu_seconds() - cpu_before;
    double process = process_cpu_seconds() - process_before;
    if (!result) {
      std::printf("run %d failed: %s\n", run, result.error().message.c_str());
      return 1;
    }
    double rate = kBytes / 1e6 / wall;
    best = std::max(best, rate);
    double hashing = seconds(timings.hashing);
    double writing = seconds(timings.writing);
    std::printf(
        "run %d: %.0f MB in %.2f s = %.0f MB/s (%.2fx the reference hash)\n"
        "  CPU: receiving thread (TLS, HTTP, copy) %.2f s, hashing %.2f s, writing %.2f s; whole process %.2f s\n"
        "  hashing and writing are %.0f%% of the process's CPU (the loopback server's encryption included)\n",
        run, kBytes / 1e6, wall, rate, rate / reference, cpu, hashing, writing, process,
        100 * (hashing + writing) / process);
    std::filesystem::remove(target.final_path);
  }
  std::printf("best: %.0f MB/s; target 600 MB/s %s\n", best, best >= 600 ? "met" : "NOT met");
  return 0;
}
