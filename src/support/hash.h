// Hashes used to make identifiers and cache names from text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zoz::support {

// Incremental 64-bit SipHash-1-3 (one compression round per 8-byte block,
// three finalisation rounds) with a 128-bit key, zero by default.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  void write_u64_le(std::uint64_t value);
  // The text's bytes followed by one byte 0xFF: how identifiers feed a text.
  void write_text(std::string_view text);

  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
};

// SipHash-1-3 with the zero key over the text's bytes and one byte 0xFF.
std::uint64_t text_hash(std::string_view text);

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace zoz::support
