// A stand-in for the VideoCaptioner command-line tool, for tests: it speaks
// exactly the two command lines the player uses,
//
//   transcribe <wav> --asr <engine> --language <language>
//              --subtitle-language original --format srt --output <srt> --quiet
//   translate <srt> --subtitle-language <zh-cn|bilingual>
//             --translator <bing|llm> --output <srt> --quiet
//
// checks its input (a 16 kHz mono 16-bit PCM WAV file; an SRT file), wants
// the Whisper or LLM variables where the command needs them, and writes
// deterministic cues: recognition gives one cue every 5 s of audio
// ("第 N 句 <language>", 0.5 s to 3.5 s into each stretch), translation
// prefixes each cue's text with "【简体中文】" (and keeps the original line
// below it for "bilingual").
//
// A test steers it with a JSON file named by ZOZ_VIDEOCAPTIONER_STANDIN_CONTROL,
// read on every run:
//
//   { "log": "<file>",            one JSON line per run: {"argv":[...],"env":{...}}
//     "transcribe": { ... },      switches for that command
//     "translate": { ... } }
//
// Switches: "exitCode" (with "stderr": lines written first), "sleepMs",
// "stdoutBytes" (that many bytes on standard output), "spawnSleeper" (a
// child that sleeps ten minutes, its pid written to this file), and
// "output": "none" | "empty" | "nocues" | "invalid-utf8" | "huge" (with
// "hugeBytes", default 50 MiB).
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

using Json = nlohmann::json;

// Exit codes: a command line that is not accepted, an input that cannot be used or an output that
// cannot be written, and missing environment variables.
constexpr int kUsage = 2;
constexpr int kBadInput = 3;
constexpr int kNotConfigured = 4;

// Returns the code it was given, so that callers can report and leave in one statement.
int fail(int code, const std::string& line) {
  std::cerr << "error: " << line << "\n";
  return code;
}

std::optional<std::string> read_file(const std::string& path) {
  // Nullopt means the file could not be opened; an empty file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

// An unset variable, an unreadable file and bad JSON all give an empty object, that is, a run
// without switches.
Json load_control() {
  const char* path = std::getenv("ZOZ_VIDEOCAPTIONER_STANDIN_CONTROL");
  if (path == nullptr || *path == '\0') return Json::object();
  auto text = read_file(path);
  if (!text) return Json::object();
  // The last argument turns exceptions off: a syntax error yields a discarded value, which is not
  // an object and so ends as the empty one.
  Json control = Json::parse(*text, nullptr, false);
  return control.is_object() ? control : Json::object();
}

void log_run(const Json& control, int argc, char** argv) {
  if (!control.contains("log") || !control["log"].is_string()) return;
  Json line = Json::object();
  line["argv"] = Json::array();
  // Starts at 1 to leave out the program's own path, which differs between machines.
  for (int i = 1; i < argc; ++i) line["argv"].push_back(argv[i]);
  line["env"] = Json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string name = text.substr(0, equals);
    // Only these two prefixes are logged, which keeps the rest of the caller's environment out of
    // the file.
    if (name.rfind("ZOZIVEDED_", 0) == 0 || name.rfind("OPENAI_", 0) == 0) {
      line["env"][name] = text.substr(equals + 1);
    }
  }
  std::ofstream out(control["log"].get<std::string>(), std::ios::app);
  // Written on one line and appended, so several runs can share a log. Bytes that are not UTF-8,
  // possible in arguments, are replaced, where the default handler would throw.
  out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

// A variable that is set but empty counts as missing.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The caller checks that four bytes exist. Going through unsigned char keeps bytes from 0x80 up
// from being sign-extended into the higher ones. Example: 80 3E 00 00 gives 0x3E80, which is
// 16000.
std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

// The audio's length in milliseconds, or why the file is not the WAV the
// recogniser takes.
std::optional<std::uint64_t> wav_duration_ms(const std::string& bytes, std::string& why) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    why = "input is not a RIFF/WAVE file";
    return std::nullopt;
  }
  // Walks the chunks in file order. Those that are neither "fmt " nor "data" are skipped by their
  // size, so extra metadata before the audio does no harm.
  bool format_ok = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::string id = bytes.substr(at, 4);
    std::uint32_t size = le32(bytes, at + 4);
    std::size_t body = at + 8;
    if (id == "fmt ") {
      // The fields read below lie in the first 16 bytes of the chunk, so a shorter or cut-off one
      // ends the search with the general message.
      if (size < 16 || body + 16 > bytes.size()) break;
      std::uint16_t format = le16(bytes, body);
      std::uint16_t channels = le16(bytes, body + 2);
      std::uint32_t rate = le32(bytes, body + 4);
      std::uint16_t bits = le16(bytes, body + 14);
      if (format != 1 || channels != 1 || rate != 16000 || bits != 16) {
        why = "audio must be 16 kHz mono 16-bit PCM, got format " + std::to_string(format) + ", " +
              std::to_string(channels) + " channels, " + std::to_string(rate) + " Hz, " +
              std::to_string(bits) + " bits";
        return std::nullopt;
      }
      format_ok = true;
    } else if (id == "data") {
      // The bytes cannot be turned into a duration until the format is known, so a data chunk that
      // comes first is refused.
      if (!format_ok) break;
      std::uint64_t available = bytes.size() - body;
      // A header may promise more than the file holds, for example when its writer never went back
      // to fill in the size; only bytes that are present count.
      std::uint64_t data = size < available ? size : available;
      // 16000 samples of two bytes make 32000 bytes a second, so 320000 bytes give 10000 ms.
      return data * 1000 / 32000;
    }
    // RIFF pads chunks of odd size with one byte: a size of 5 moves on by 6.
    at = body + size + (size & 1);
  }
  why = "no PCM data chunk after a fmt chunk";
  return std::nullopt;
}

// 3723004 ms becomes "01:02:03,004". The hours do not wrap; from 100 on they simply take more
// digits.
std::string srt_time(std::uint64_t ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu,%03llu",
                static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return buffer;
}

// The times stay as text, so translation hands them on exactly as it read them.
struct Cue {
  std::string start, end, text;
};

// A plain reader of the blocks this tool and the player write.
std::vector<Cue> read_srt(const std::string& text) {
  std::vector<Cue> cues;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> block;
  // Turns the collected lines into at most one cue. Lines before the first arrow, such as the
  // number, are ignored, and a block without an arrow is dropped.
  auto flush = [&] {
    for (std::size_t i = 0; i < block.size(); ++i) {
      std::size_t arrow = block[i].find(" --> ");
      if (arrow == std::string::npos) continue;
      // The arrow with its two blanks is five characters long. What follows the end time on that
      // line stays part of `end`.
      Cue cue{block[i].substr(0, arrow), block[i].substr(arrow + 5), ""};
      for (std::size_t j = i + 1; j < block.size(); ++j)
        cue.text += (j > i + 1 ? "\n" : "") + block[j];
      // A cue without text is left out.
      if (!cue.text.empty()) cues.push_back(cue);
      // Only the first arrow marks the times; a later one belongs to the text.
      break;
    }
    block.clear();
  };
  while (std::getline(in, line)) {
    // Files with CRLF line ends leave a '\r' here, which would otherwise hide the empty lines
    // between blocks.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
    } else {
      block.push_back(line);
    }
  }
  // The last block may end with the file and not with an empty line.
  flush();
  return cues;
}

// Numbers the cues afresh from 1, so those dropped by `read_srt` leave no gap.
std::string write_srt(const std::vector<Cue>& cues) {
  std::string out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    out += std::to_string(i + 1) + "\n" + cues[i].start + " --> " + cues[i].end + "\n" +
           cues[i].text + "\n\n";
  }
  return out;
}

// Writes the output the switches ask for; false when it could not.
bool write_output(const Json& switches, const std::string& path, const std::string& normal) {
  // A kind that is not listed below writes the normal output.
  std::string kind = switches.value("output", std::string("normal"));
  // Counts as success: the run exits with 0 although there is no output file.
  if (kind == "none") return true;
  if (kind == "empty") return write_file(path, "");
  if (kind == "nocues") return write_file(path, "WEBVTT\n\nNOTE nothing was said\n\n");
  // The bytes 0xFF and 0xFE never occur in UTF-8, while the number and times around them are well
  // formed.
  if (kind == "invalid-utf8")
    return write_file(path, "1\n00:00:00,500 --> 00:00:03,500\n\xff\xfe\xfd\n\n");
  if (kind == "huge") {
    std::uint64_t size = switches.value("hugeBytes", std::uint64_t{50} * 1024 * 1024);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block = "1\n00:00:00,500 --> 00:00:03,500\n" + std::string(4000, 'x') + "\n\n";
    // Writes whole blocks of 4034 bytes, so the file can exceed the wanted size: 10000 bytes take
    // three blocks, 12102 in all.
    for (std::uint64_t written = 0; written < size; written += block.size()) out << block;
    return static_cast<bool>(out);
  }
  return write_file(path, normal);
}

// Applies the switches that come before the work; a non-zero return ends
// the run with it.
int before_work(const Json& switches) {
  // The switches act in a fixed order: child, standard output, sleep, exit code. One run can
  // therefore print, wait and then fail.
  if (switches.contains("spawnSleeper")) {
    pid_t child = fork();
    if (child == 0) {
      std::this_thread::sleep_for(std::chrono::minutes(10));
      // `_exit` skips the exit handlers and stream buffers copied from the parent. Nobody waits
      // for the child, so it can outlive the run, with the inherited standard streams still open.
      _exit(0);
    }
    write_file(switches["spawnSleeper"].get<std::string>(), std::to_string(child));
  }
  if (auto bytes = switches.value("stdoutBytes", std::uint64_t{0}); bytes > 0) {
    std::string chunk(65536, 'o');
    for (std::uint64_t written = 0; written < bytes;) {
      // The last piece is cut to fit: 100000 bytes go out as 65536 and 34464.
      std::uint64_t n = bytes - written < chunk.size() ? bytes - written : chunk.size();
      std::fwrite(chunk.data(), 1, n, stdout);
      written += n;
    }
    // Flushed before the sleep, so a reader gets the bytes while the process is still running.
    std::fflush(stdout);
  }
  if (auto ms = switches.value("sleepMs", std::uint64_t{0}); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  // Ends the run before the input is read, so no output file is written.
  if (auto code = switches.value("exitCode", 0); code != 0) {
    if (switches.contains("stderr")) {
      for (const Json& line : switches["stderr"]) std::cerr << line.get<std::string>() << "\n";
    }
    return code;
  }
  return 0;
}

bool expect(char** argv, int at, const char* flag) {
  return std::strcmp(argv[at], flag) == 0;
}

int transcribe(int argc, char** argv, const Json& switches) {
  // The count includes the program and the command, so 14 makes argv[13] the last valid index. It
  // is tested first because `expect` does not check its index. Flags are accepted in this order
  // only.
  if (argc != 14 || !expect(argv, 3, "--asr") || !expect(argv, 5, "--language") ||
      !expect(argv, 7, "--subtitle-language") || std::strcmp(argv[8], "original") != 0 ||
      !expect(argv, 9, "--format") || std::strcmp(argv[10], "srt") != 0 ||
      !expect(argv, 11, "--output") || !expect(argv, 13, "--quiet")) {
    return fail(kUsage,
                "usage: transcribe <wav> --asr <engine> --language <lang> "
                "--subtitle-language original --format srt --output <srt> --quiet");
  }
  std::string engine = argv[4], language = argv[6], output = argv[12];
  if (engine != "bijian" && engine != "whisper-api" && engine != "whisper-cpp" &&
      engine != "jianying") {
    return fail(kUsage, "unknown engine " + engine);
  }
  if (language != "auto" && language != "zh" && language != "en" && language != "ja" &&
      language != "ko") {
    return fail(kUsage, "unknown language " + language);
  }
  if (engine == "whisper-api" &&
      (!set("ZOZIVEDED_WHISPER_API_KEY") || !set("ZOZIVEDED_WHISPER_API_BASE") ||
       !set("ZOZIVEDED_WHISPER_API_MODEL"))) {
    return fail(kNotConfigured, "whisper api needs ZOZIVEDED_WHISPER_API_KEY, _BASE and _MODEL");
  }
  // Comes after the checks of arguments and environment, so a switch cannot hide a wrong command
  // line, and before the input is read.
  if (int code = before_work(switches)) return code;
  auto bytes = read_file(argv[2]);
  if (!bytes) return fail(kBadInput, "cannot read the audio file");
  std::string why;
  auto duration = wav_duration_ms(*bytes, why);
  if (!duration) return fail(kBadInput, why);
  std::vector<Cue> cues;
  // A cue is written only if its end at 3.5 s fits into the audio. With 12000 ms the starts 0 and
  // 5000 pass, and 10000 fails because 13500 is too late, leaving two cues. Audio under 3.5 s
  // gives an empty file and still succeeds. The cap of 10000 bounds the output for very long
  // input.
  for (std::uint64_t start = 0; start + 3500 <= *duration && cues.size() < 10000; start += 5000) {
    cues.push_back({srt_time(start + 500), srt_time(start + 3500),
                    "第 " + std::to_string(cues.size() + 1) + " 句 " + language});
  }
  if (!write_output(switches, output, write_srt(cues)))
    return fail(kBadInput, "cannot write output");
  return 0;
}

int translate(int argc, char** argv, const Json& switches) {
  // The same fixed-order check as in `transcribe`, with argv[9] as the last argument.
  if (argc != 10 || !expect(argv, 3, "--subtitle-language") || !expect(argv, 5, "--translator") ||
      !expect(argv, 7, "--output") || !expect(argv, 9, "--quiet")) {
    return fail(kUsage,
                "usage: translate <srt> --subtitle-language <lang> --translator <name> "
                "--output <srt> --quiet");
  }
  std::string subtitle_language = argv[4], translator = argv[6], output = argv[8];
  if (subtitle_language != "zh-cn" && subtitle_language != "bilingual") {
    return fail(kUsage, "unknown subtitle language " + subtitle_language);
  }
  if (translator != "bing" && translator != "llm")
    return fail(kUsage, "unknown translator " + translator);
  // Only "llm" needs these variables; "bing" runs without any.
  if (translator == "llm" &&
      (!set("OPENAI_API_KEY") || !set("OPENAI_BASE_URL") || !set("ZOZIVEDED_TRANSLATION_MODEL") ||
       !set("ZOZIVEDED_TRANSLATION_THREADS"))) {
    return fail(kNotConfigured,
                "llm translation needs OPENAI_API_KEY, OPENAI_BASE_URL, "
                "ZOZIVEDED_TRANSLATION_MODEL and ZOZIVEDED_TRANSLATION_THREADS");
  }
  if (int code = before_work(switches)) return code;
  auto text = read_file(argv[2]);
  if (!text) return fail(kBadInput, "cannot read the subtitle file");
  // A file without a readable cue is not an error: the result is empty and the exit code 0.
  std::vector<Cue> cues = read_srt(*text);
  for (Cue& cue : cues) {
    std::string original = cue.text;
    // The mark goes before the first line only, even for a cue of several lines. "Hello" becomes
    // "【简体中文】Hello", and for "bilingual" a second line "Hello" follows.
    cue.text = "【简体中文】" + original;
    if (subtitle_language == "bilingual") cue.text += "\n" + original;
  }
  if (!write_output(switches, output, write_srt(cues)))
    return fail(kBadInput, "cannot write output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Json control = load_control();
  // Logged before the arguments are checked, so rejected command lines can be inspected too.
  log_run(control, argc, argv);
  if (argc < 2) return fail(kUsage, "usage: transcribe ... | translate ...");
  std::string command = argv[1];
  // Switches are looked up under the command's own name, so those for "translate" do not affect
  // "transcribe". An entry that is not an object counts as none.
  Json switches =
      control.contains(command) && control[command].is_object() ? control[command] : Json::object();
  if (command == "transcribe") return transcribe(argc, argv, switches);
  if (command == "translate") return translate(argc, argv, switches);
  return fail(kUsage, "unknown command " + command);
}
