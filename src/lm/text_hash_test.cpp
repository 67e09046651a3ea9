#include "lm/text_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace brivel {
namespace {

TEST(TextHash, RoundStructureMatchesThePublishedSipHash24Vector) {
  // Key 00..0f, message 00..0e: the reference implementation's test vector.
  std::string key_bytes, message;
  for (int i = 0; i < 16; ++i) key_bytes.push_back(static_cast<char>(i));
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash(message, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(TextHash, SipHash13OfTheTextAndAClosingFfByte) {
  // Values from an independent SipHash-1-3 (zero keys) over the UTF-8 bytes plus 0xFF.
  struct Row {
    std::string_view text;
    std::uint64_t hash;
  };
  const Row rows[] = {
      {"", 0x30406ea523c53defULL},
      {"a", 0x719b50b9a4f0e9f3ULL},
      {"hello world", 0x7161eb5598bec7cfULL},
      {"0123456789abcdef", 0x3cdd3ee8e7c8d0cbULL},
      {"Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x98\x80", 0x97904814dc5cd55bULL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(text_hash(row.text), row.hash);
  }
}

}  // namespace
}  // namespace brivel
