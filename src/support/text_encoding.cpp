#include "support/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zoz::support {
namespace {

// What the detector looks at: enough of any real file to tell.
constexpr std::size_t kDetectionSample = 256 * 1024;
// What of the start tells UTF-16 without a byte-order mark.
constexpr std::size_t kZeroSample = 1024;
// The detector's confidence (0-100) from which an encoding is taken. A
// Chinese one needs more than 10, the value the detector gives a text of
// ten or fewer double-byte characters, which says nothing. Japanese and
// Korean ones need much more: a short GBK text reads as EUC-KR with some
// 70 when one of its characters is a common Korean one.
constexpr std::int32_t kChineseConfidence = 11;
constexpr std::int32_t kJapaneseKoreanConfidence = 90;
constexpr std::int32_t kSingleByteConfidence = 20;

constexpr std::array<std::string_view, 2> kChinese = {"GB18030", "Big5"};
constexpr std::array<std::string_view, 3> kJapaneseKorean = {"Shift_JIS", "EUC-JP", "EUC-KR"};
// The detector's single-byte names; the EBCDIC ones (IBM420, IBM424) are
// never a text file's.
constexpr std::array<std::string_view, 16> kSingleByte = {
    "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",
    "ISO-8859-8-I", "ISO-8859-9",   "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "KOI8-R"};

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
struct DetectorCloser {
  void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

bool has_prefix(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// UTF-16 without a byte-order mark: zero bytes (the high halves of ASCII
// characters) in the start, all at odd offsets (little-endian) or all at
// even ones (big-endian).
std::optional<std::string> unmarked_utf16(std::string_view bytes) {
  const std::size_t end = std::min(bytes.size(), kZeroSample) & ~std::size_t{1};
  std::size_t even = 0;
  std::size_t odd = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
  }
  if (odd > 0 && even == 0) return "UTF-16LE";
  if (even > 0 && odd == 0) return "UTF-16BE";
  return std::nullopt;
}

// How Chinese a reading of the bytes looks: the ideographs and CJK or
// full-width punctuation it has, and the characters a Chinese text holds
// few of (kana, bopomofo, Greek, Cyrillic, box drawing, private use ...),
// which GBK text read as Big5, Big5 text read as GBK and bytes of neither
// turn into. ASCII and the general punctuation (dashes, quotation marks,
// the ellipsis) count for neither.
struct ChineseLikeness {
  std::size_t likely = 0;
  std::size_t unlikely = 0;
};

ChineseLikeness chinese_likeness(std::string_view text) {
  ChineseLikeness found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && pos + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    }
    pos += length;
    if (c < 0x80 || (c >= 0x2010 && c <= 0x2027) || c == 0xB7) continue;
    const bool likely = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
                        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3000 && c <= 0x303F) ||
                        (c >= 0xFF00 && c <= 0xFFEF);
    ++(likely ? found.likely : found.unlikely);
  }
  return found;
}

// Whether some double-byte pair has its second byte in 0x40-0x7E.
bool has_low_trail_byte(std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x81) continue;
    const auto trail = static_cast<unsigned char>(bytes[i + 1]);
    if (trail >= 0x40 && trail <= 0x7E) return true;
    ++i;
  }
  return false;
}

// The bytes through the converter of `encoding`, piece by piece, each
// piece of UTF-16 handed to `take`: false for an unknown encoding or at the
// first sequence that is no character of it, before the rest is read (a
// large file of something else costs no more than its start). Of UTF-16 a
// last odd byte is left off.
template <class Take>
bool convert(std::string_view bytes, std::string_view encoding, Take take) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(
      ucnv_open(std::string(encoding).c_str(), &status));
  if (U_FAILURE(status)) return false;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                      &status);
  if (U_FAILURE(status)) return false;
  const std::string_view name = ucnv_getName(converter.get(), &status);
  if (U_FAILURE(status)) return false;
  if (name.starts_with("UTF-16") && bytes.size() % 2 != 0) bytes.remove_suffix(1);
  const char* source = bytes.data();
  const char* const end = bytes.data() + bytes.size();
  std::array<UChar, 8192> piece;
  for (;;) {
    UChar* target = piece.data();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter.get(), &target, piece.data() + piece.size(), &source, end, nullptr,
                   true, &status);
    take(std::u16string_view(piece.data(), static_cast<std::size_t>(target - piece.data())));
    if (status != U_BUFFER_OVERFLOW_ERROR) return U_SUCCESS(status);
  }
}

bool decodes(std::string_view bytes, std::string_view encoding) {
  return convert(bytes, encoding, [](std::u16string_view) {});
}

// The detector's matches, best first: name and confidence.
std::vector<std::pair<std::string, std::int32_t>> detector_matches(std::string_view bytes) {
  std::vector<std::pair<std::string, std::int32_t>> found;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
  if (U_FAILURE(status)) return found;
  const std::string_view sample = bytes.substr(0, kDetectionSample);
  ucsdet_setText(detector.get(), sample.data(), static_cast<std::int32_t>(sample.size()), &status);
  std::int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  if (U_FAILURE(status) || matches == nullptr) return found;
  for (std::int32_t i = 0; i < count; ++i) {
    UErrorCode each = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &each);
    const std::int32_t confidence = ucsdet_getConfidence(matches[i], &each);
    if (U_SUCCESS(each) && name != nullptr) found.emplace_back(name, confidence);
  }
  return found;
}

bool listed(std::string_view name, const auto& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<std::string> detect_text_encoding(std::string_view bytes) {
  if (has_prefix(bytes, "\xEF\xBB\xBF")) return "UTF-8";
  if (has_prefix(bytes, "\xFF\xFE")) return "UTF-16LE";
  if (has_prefix(bytes, "\xFE\xFF")) return "UTF-16BE";
  if (auto utf16 = unmarked_utf16(bytes)) return utf16;
  if (decodes(bytes, "UTF-8")) return "UTF-8";
  const auto matches = detector_matches(bytes);
  for (const auto& [name, confidence] : matches) {
    const bool evident = (listed(name, kChinese) && confidence >= kChineseConfidence) ||
                         (listed(name, kJapaneseKorean) && confidence >= kJapaneseKoreanConfidence);
    if (evident && decodes(bytes, name)) return name;
  }
  // A reading counts when it looks at least as Chinese as not.
  std::optional<ChineseLikeness> gb18030;
  std::optional<ChineseLikeness> big5;
  if (auto text = decode_text_as(bytes, "GB18030")) gb18030 = chinese_likeness(*text);
  if (auto text = decode_text_as(bytes, "Big5")) big5 = chinese_likeness(*text);
  if (gb18030 && gb18030->unlikely > gb18030->likely) gb18030.reset();
  if (big5 && big5->unlikely > big5->likely) big5.reset();
  if (gb18030 && big5) {
    if (gb18030->unlikely != big5->unlikely) {
      return big5->unlikely < gb18030->unlikely ? "Big5" : "GB18030";
    }
    return has_low_trail_byte(bytes) ? "Big5" : "GB18030";
  }
  if (gb18030) return "GB18030";
  if (big5) return "Big5";
  for (const auto& [name, confidence] : matches) {
    if (confidence < kSingleByteConfidence || !listed(name, kSingleByte)) continue;
    const std::string read_as = name == "ISO-8859-1"     ? "windows-1252"
                                : name == "ISO-8859-8-I" ? "ISO-8859-8"
                                                         : name;
    if (decodes(bytes, read_as)) return read_as;
  }
  return std::nullopt;
}

std::optional<std::string> decode_text_as(std::string_view bytes, std::string_view encoding) {
  std::u16string units;
  if (!convert(bytes, encoding, [&](std::u16string_view piece) { units.append(piece); })) {
    return std::nullopt;
  }
  std::u16string_view text = units;
  if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  std::int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(needed), '\0');
  u_strToUTF8(out.data(), needed, &needed, text.data(), static_cast<std::int32_t>(text.size()),
              &status);
  // An unpaired surrogate (of UTF-16) fails here.
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::optional<std::string> decode_text_file(std::string_view bytes) {
  const auto encoding = detect_text_encoding(bytes);
  if (!encoding) return std::nullopt;
  return decode_text_as(bytes, *encoding);
}

}  // namespace zoz::support
