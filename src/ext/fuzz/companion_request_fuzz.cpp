// libFuzzer target: one request read from arbitrary bytes, and the payload reader on the same bytes.
// The first byte picks how the bytes are cut into receives; the answer and the record must not
// depend on that cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "ext/companion_request.h"
#include "ext/payload.h"

namespace {

const std::string kCode = "0123456789abcdef0123456789abcdef";

struct Outcome {
  std::optional<brivel::Answer> answer;
  std::optional<brivel::ExtRecord> record;
};

Outcome serve(std::string_view bytes, size_t chunk) {
  size_t pos = 0;
  brivel::RequestReader reader([&](char* buffer, size_t capacity) -> long {
    const size_t n = std::min({chunk, capacity, bytes.size() - pos});
    bytes.copy(buffer, n, pos);
    pos += n;
    return static_cast<long>(n);
  });
  brivel::ExtSlot slot;
  Outcome outcome;
  int answers = 0;
  brivel::serve_request(reader, kCode, slot, [&](const brivel::Answer& a) {
    ++answers;
    outcome.answer = a;
  });
  if (answers > 1) std::abort();
  outcome.record = slot.record;
  if (outcome.record) outcome.record->refreshed = {};
  return outcome;
}

bool is_known(const brivel::Answer& a) {
  using namespace brivel;
  return a == kForbidden || a == kNotFound || a == kBadRequest || a == kPong || a == kAccepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const Outcome small = serve(bytes, chunk);
  const Outcome whole = serve(bytes, brivel::kReadBufferBytes);
  if (small.answer != whole.answer || small.record != whole.record) std::abort();
  if (whole.answer && !is_known(*whole.answer)) std::abort();
  // A record exists only after an accepted post, and carries the fixed fields.
  if (whole.record && (whole.answer != brivel::kAccepted || whole.record->pid != 0 ||
                       whole.record->bundle != "chrome-extension" || whole.record->kind.empty())) {
    std::abort();
  }

  auto payload = brivel::parse_payload(bytes);
  (void)payload;
  return 0;
}
