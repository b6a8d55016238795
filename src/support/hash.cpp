/*
 * Computes SipHash-1-3 byte by byte and SHA-256 through OpenSSL. The SipHash writers feed single
 * bytes into an eight-byte tail, which is mixed into the four state words each time it fills, so
 * the result depends on the sequence of bytes and not on how calls divide it. Finishing works on a
 * copy of the state, so more can be written afterwards.
 */
#include "support/hash.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "support/text.h"

namespace zoz::support {
namespace {

// b must lie between 1 and 63, because a shift by 64 bits is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
  return (x << b) | (x >> (64 - b));
}

void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::compress(std::uint64_t block) {
  v3_ ^= block;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHasher13::write_byte(std::uint8_t byte) {
  // The first byte lands in the lowest bits: 0x01 and then 0x02 give a tail of 0x0201.
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_len_);
  ++length_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

void SipHasher13::write(std::string_view bytes) {
  for (char c : bytes) write_byte(static_cast<std::uint8_t>(c));
}

void SipHasher13::write_u64_le(std::uint64_t value) {
  for (int i = 0; i < 8; ++i) write_byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void SipHasher13::write_text(std::string_view text) {
  write(text);
  // UTF-8 text never contains 0xFF, so the byte marks where a text ends: "ab" then "c" feeds other
  // bytes than "a" then "bc".
  write_byte(0xFF);
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The last block holds the up to seven bytes left over and, in its top byte, the length modulo
  // 256. After 0x61, 0x62, 0x63 it is 0x0300000000636261.
  std::uint64_t block = tail_ | ((length_ & 0xFF) << 56);
  v3 ^= block;
  sip_round(v0, v1, v2, v3);
  v0 ^= block;
  v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t text_hash(std::string_view text) {
  SipHasher13 hasher;
  hasher.write_text(text);
  return hasher.finish();
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    // Only an allocation failure inside OpenSSL gets here.
    std::abort();
  }
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace zoz::support
