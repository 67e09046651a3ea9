// The score cache's key: SipHash with both keys zero over the text's UTF-8 bytes followed by the
// byte 0xFF (the usual way a string is fed to a hasher, so "ab"+"c" and "a"+"bc" differ).
#pragma once

#include <cstdint>
#include <string_view>

namespace brivel {

// Generic SipHash-c-d over `bytes` with keys k0, k1 (exposed so the round structure can be
// checked against published vectors).
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

// SipHash-1-3, zero keys, over text + 0xFF.
std::uint64_t text_hash(std::string_view text);

}  // namespace brivel
