// Text files that other tools wrote, in whatever encoding they wrote them:
// lyric files, subtitles and NFO files come in UTF-8, in UTF-16 and, from
// Chinese tools, in GBK (GB18030) or Big5, often without a word about it.
//
// Encodings are named by ICU's converter names ("UTF-8", "UTF-16LE",
// "GB18030", "Big5", "Shift_JIS", "windows-1252" ...). Decoding is strict:
// a byte sequence that is no character of the encoding fails the whole
// text, so that nothing is ever shown as mojibake.
//
// The playback core compiles this file too (it reads subtitle files
// itself), so it needs nothing of src/support but its own header and ICU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoz::support {

// The encoding the bytes are written in, as far as they tell:
// 1. a byte-order mark: UTF-8, UTF-16LE or UTF-16BE;
// 2. a zero byte among the first two (no UTF-8 text has one): UTF-16
//    without a mark, little-endian when the zero comes second;
// 3. well-formed UTF-8 (the empty text and plain ASCII too): UTF-8;
// 4. an East Asian encoding that ICU's charset detector finds with
//    evidence (more than ten double-byte characters, common ones among
//    them; for Japanese and Korean many of them) and in which the bytes
//    decode;
// 5. fewer characters than that: GB18030 or Big5, whichever the bytes
//    decode in and read as at least as many ideographs and CJK marks as
//    characters a Chinese text seldom holds (kana, bopomofo, Greek,
//    private use ...); when both do, the one with fewer of the latter, and
//    at a tie Big5 where a pair has the second byte 0x40-0x7E (Big5's
//    punctuation and some 40% of its characters; GB2312 text never has
//    one), else GB18030;
// 6. a single-byte encoding the detector names with some confidence
//    ("ISO-8859-1" read as its superset "windows-1252", "ISO-8859-8-I" as
//    "ISO-8859-8").
// None when nothing fits: the encoding cannot be told.
std::optional<std::string> detect_text_encoding(std::string_view bytes);

// The bytes in `encoding` (an ICU name or alias, "GBK" or "latin1" as
// well) as UTF-8, with a leading byte-order mark of the encoding dropped;
// none for an unknown encoding or bytes that are not valid in it. Of
// UTF-16 a last odd byte is left off.
std::optional<std::string> decode_text_as(std::string_view bytes, std::string_view encoding);

// `detect_text_encoding`, then `decode_text_as`.
std::optional<std::string> decode_text_file(std::string_view bytes);

}  // namespace zoz::support
