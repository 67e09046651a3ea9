/*
 * Implements SipHash-c-d over 64-bit little-endian words and builds the cache key on it: text_hash
 * copies the text, appends one 0xFF byte and hashes that with zero keys, one compression round per
 * word and three finalization rounds.
 */
#include "lm/text_hash.h"

#include <bit>
#include <cstring>
#include <string>

namespace brivel {

namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  void compress(std::uint64_t m, int rounds) {
    v3 ^= m;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= m;
  }
};

std::uint64_t load_le64(const unsigned char* p) {
  std::uint64_t m = 0;
  // Builds the word from p[7] down to p[0], so p[0] lands in the low byte whatever the host byte
  // order.
  for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
  return m;
}

}  // namespace

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le64(p + i), c_rounds);
  // The final word carries the length modulo 256 in its top byte and the leftover bytes below it;
  // an 11-byte input gives 11 << 56 with bytes 8, 9 and 10 at bits 0, 8 and 16.
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
  for (std::size_t i = full; i < bytes.size(); ++i) last |= static_cast<std::uint64_t>(p[i]) << (8 * (i - full));
  s.compress(last, c_rounds);
  s.v2 ^= 0xff;
  for (int i = 0; i < d_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t text_hash(std::string_view text) {
  std::string fed;
  fed.reserve(text.size() + 1);
  fed.append(text);
  fed.push_back('\xff');
  return siphash(fed, 0, 0, 1, 3);
}

}  // namespace brivel
