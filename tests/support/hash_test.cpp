#include "support/hash.h"

#include <gtest/gtest.h>

#include "support/base64.h"
#include "support/text.h"

namespace zoz::support {
namespace {

TEST(SipHash13, MatchesTheIdentifierVectors) {
  // The text abc fed as an identifier (its bytes, then 0xFF).
  EXPECT_EQ(hex16(text_hash("abc")), "ef09e0f4895a251d");
  // With the top bit cleared this is the music id of abc.
  EXPECT_EQ(text_hash("abc") & ~(1ULL << 63), 8001173553881425181ULL);
  // and its 52-bit form keeps the low 52 bits.
  EXPECT_EQ(text_hash("abc") & ((1ULL << 52) - 1), 2780615671424285ULL);
}

TEST(SipHash13, FeedingInPiecesEqualsFeedingAtOnce) {
  const std::string message = "local-media:/home/用户/视频/a very long file name.mkv";
  SipHasher13 whole;
  whole.write_text(message);
  SipHasher13 pieces;
  for (char c : message) pieces.write_byte(static_cast<std::uint8_t>(c));
  pieces.write_byte(0xFF);
  EXPECT_EQ(whole.finish(), pieces.finish());
  EXPECT_EQ(whole.finish(), text_hash(message));
  // The length counts: messages that differ only by trailing zero bytes differ.
  SipHasher13 a;
  a.write(std::string_view("\0", 1));
  SipHasher13 b;
  b.write(std::string_view("\0\0", 2));
  EXPECT_NE(a.finish(), b.finish());
  // A u64 is its eight little-endian bytes.
  SipHasher13 c;
  c.write_u64_le(0x0807060504030201ULL);
  SipHasher13 d;
  d.write("\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(c.finish(), d.finish());
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain);
  }
}

TEST(Base64, UrlSafeHasNoPaddingAndItsOwnAlphabet) {
  const std::string bytes("\xfb\xff\xfe", 3);
  EXPECT_EQ(base64_encode(bytes), "+//+");
  EXPECT_EQ(base64_url_encode(bytes), "-__-");
  EXPECT_EQ(base64_url_encode("f"), "Zg");
  EXPECT_EQ(base64_url_decode("Zg"), "f");
  EXPECT_EQ(base64_url_decode("Zg=="), "f");
  EXPECT_EQ(base64_url_decode("-__-"), bytes);
}

TEST(Base64, RefusesWhatNoEncoderMakes) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zh==", "-__-"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  for (const char* bad : {"+//+", "Z", "Zh"}) {
    EXPECT_FALSE(base64_url_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace zoz::support
