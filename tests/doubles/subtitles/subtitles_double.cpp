/*
 * Imitates two subtitle services and their file host on two loopback HTTP servers that share one
 * state. Each request becomes a RecordedRequest; State::handle picks its answer from the script, a
 * service handler or the hosted files, and State::respond writes it with its delays and chunking.
 * The constructor registers the service handlers, which build their JSON from the catalogue. The
 * catalogue, the hosted files and the download counter are guarded by one mutex, which is released
 * before an answer is sent. Links contain the port number, so start() must run before files or
 * catalogue entries are added.
 */
#include "doubles/subtitles/subtitles_double.h"

#include "doubles/common/double_server.h"
#include "doubles/common/double_text.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

namespace zoz::doubles::subtitles {
namespace {

using zoz::doubles::parse_pairs;
using zoz::doubles::random_hex;

// Percent-encodes all but the unreserved characters, "/" included, so a file name stays one path
// segment: "a b.srt" becomes "a%20b.srt". UTF-8 text is encoded byte by byte.
std::string path_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would index kHex out of range.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// Folds ASCII letters only; the bytes of UTF-8 text such as Chinese names pass unchanged, whatever
// the locale.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool contains_folded(const std::string& text, const std::string& part) {
  return lower(text).find(lower(part)) != std::string::npos;
}

// Every blank-separated word of the query occurs in the text.
bool matches_words(const std::string& text, const std::string& query) {
  std::size_t start = 0;
  // Stays false for an empty or all-blank query, which therefore matches nothing. "ender 2013"
  // matches "Enders.Game.2013.BDRip", since words may be parts of longer ones; "ender 2014" does
  // not.
  bool any = false;
  while (start < query.size()) {
    std::size_t blank = query.find(' ', start);
    std::string word = query.substr(start, blank == std::string::npos ? std::string::npos
                                                                       : blank - start);
    if (!word.empty()) {
      any = true;
      if (!contains_folded(text, word)) return false;
    }
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return any;
}

// With exceptions turned off, malformed JSON gives a discarded value. That is not an object, so
// the caller's is_object() check refuses it.
DoubleJson body_json(const RecordedRequest& request) {
  return DoubleJson::parse(request.body, nullptr, false);
}

// The name the service gives the file it serves: the search's name, which
// is mostly a release name without an extension
// ("Enders.Game.2013.BDRip.X264-SPARKS"), with ".srt" added unless it
// ends in a subtitle extension already.
std::string served_file_name(const std::string& name) {
  // Only the text after the last dot counts, compared in lower case. "Movie.ASS" is returned as it
  // is, while the example above yields "x264-sparks", which is not in the list, and so gets
  // ".srt".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = lower(name.substr(dot + 1));
    for (const char* known : {"srt", "ass", "ssa", "vtt", "sub"}) {
      if (extension == known) return name;
    }
  }
  return name + ".srt";
}

// Differs from path_encode in writing a blank as "+". A real "+" becomes "%2B", so the two stay
// distinct when decoded.
std::string form_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return out;
}

// The query as OpenSubtitles wants it: parameters sorted by name, values
// in lower case; empty when the request already has that form.
std::string canonical_query(const RecordedRequest& request) {
  // The pairs are compared in decoded form, so a query that differs only in its percent-encoding
  // is not redirected. "query=Ender&languages=en" gives "languages=en&query=ender"; sent again,
  // that gives an empty string, so the redirect does not loop.
  std::vector<std::pair<std::string, std::string>> given;
  for (std::size_t start = 0; start < request.query.size();) {
    std::size_t amp = request.query.find('&', start);
    if (amp == std::string::npos) amp = request.query.size();
    const std::string piece = request.query.substr(start, amp - start);
    const std::size_t eq = piece.find('=');
    // Empty pieces, as in "a=1&&b=2", are dropped. A name without "=" gets an empty value and is
    // written back with "=".
    if (!piece.empty()) {
      given.emplace_back(
          zoz::doubles::form_decode(piece.substr(0, eq)),
          eq == std::string::npos ? "" : zoz::doubles::form_decode(piece.substr(eq + 1)));
    }
    start = amp + 1;
  }
  auto sorted = given;
  // The sort must be stable: repeated names keep their order, so a query already sorted by name
  // compares equal to what was given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  bool canonical = sorted == given;
  std::string query;
  for (auto& [name, value] : sorted) {
    std::string lowered = lower(value);
    canonical = canonical && lowered == value;
    if (!query.empty()) query.push_back('&');
    query += form_encode(name) + "=" + form_encode(lowered);
  }
  return canonical ? std::string() : query;
}

}  // namespace

// The status is a field of the JSON. The handlers send this body through Answer::json with its
// default, so an ASSRT refusal arrives as HTTP 200 and a client has to read the body to notice it.
DoubleJson assrt_error(std::int64_t status, const std::string& errmsg, const std::string& action) {
  return {{"sub", {{"result", "failed"}, {"subs", DoubleJson::object()}, {"action", action}}},
          {"status", status},
          {"errmsg", errmsg}};
}

Answer Answer::json(const DoubleJson& value, int status) {
  Answer answer;
  answer.status = status;
  answer.body = value.dump();
  return answer;
}

// The location is sent as given. A bare path keeps the client on the port it used; leaving that
// origin takes a full address.
Answer Answer::redirect(const std::string& location, int status) {
  Answer answer;
  answer.status = status;
  answer.headers.emplace_back("Location", location);
  answer.content_type = "text/plain";
  return answer;
}

// The links stand in the same order as item.files: links[i] serves files[i]. The download handler
// relies on this.
struct StoredItem {
  OpenSubtitlesItem item;
  std::vector<std::string> links;  // per file, on the file host
};

// As with StoredItem, urls[i] belongs to entry.files[i]. own_url stays empty when the entry has no
// file of its own.
struct StoredEntry {
  AssrtEntry entry;
  std::string own_url;
  std::vector<std::string> urls;  // per file
};

// What both servers and the request threads share. It refers to parts owned by the base class,
// which outlives it because state_ is a member of the derived class.
struct SubtitlesDouble::State {
  std::array<httplib::Server, 2> servers;
  std::array<std::thread, 2> threads;
  // Index 0 is Port::main and 1 is Port::elsewhere, as in the two arrays above. Both are 0 until
  // start() fills them in.
  std::array<int, 2> ports{0, 0};
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string opensubtitles_key = "subsecretos" + random_hex(11).substr(0, 21);
  std::string assrt_token = "subsecretassrt" + random_hex(9);

  // The double's shared parts; `waits` holds stalled answers and bodies
  // and delays.
  explicit State(SubtitlesDouble::Parts& parts)
      : script(parts.script), journal(parts.journal), waits(parts.waits) {}
  DoubleScript<RecordedRequest, Answer, ScriptedAnswer>& script;
  SecretJournal& journal;
  AnswerWaits& waits;

  std::mutex mutex;  // the catalogue and the hosted files
  std::vector<StoredItem> items;
  std::vector<StoredEntry> entries;
  std::map<std::string, HostedFile> files;  // route on the file host
  // Numbers the hosted files, so equal names never collide. reset() does not set it back: a link
  // from before a reset finds nothing instead of a newer file.
  int next_file = 1;
  int downloads = 0;

  std::string base(Port port) const { return loopback_base(ports[port == Port::main ? 0 : 1]); }

  // Caller holds `mutex`.
  std::string host(HostedFile file, Port port) {
    // The key holds the plain name and the address the encoded one. With next_file at 1, "a b.srt"
    // is stored under "/files/1/a b.srt" and linked as "/files/1/a%20b.srt". The port shapes only
    // the address; the file is found through either server.
    std::string route = "/files/" + std::to_string(next_file++) + "/" + file.name;
    std::string url = base(port) + "/files/" + std::to_string(next_file - 1) + "/" +
                      path_encode(file.name);
    // The move comes last because both strings above still read file.name.
    files[route] = std::move(file);
    return url;
  }

  // Copies the bytes under the lock, so a slow or stalled delivery neither blocks the catalogue
  // nor depends on the file surviving a reset().
  Answer answer_file(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    auto found = files.find(request.route);
    if (found == files.end()) {
      Answer missing;
      missing.status = 404;
      missing.content_type = "text/html";
      missing.body = "<html><body><h1>404 Not Found</h1></body></html>";
      return missing;
    }
    Answer answer;
    answer.body = found->second.bytes;
    answer.content_type = found->second.content_type;
    answer.delivery = found->second.delivery;
    return answer;
  }

  Answer handle(const RecordedRequest& request) {
    // The script is asked first, so a scripted answer can replace anything, a hosted file too, and
    // skips the credential checks of the handlers. An answer with a port set applies only to
    // requests that came in on that port.
    auto met = script.dispatch(request, [&request](const ScriptedAnswer& scripted) {
      return !scripted.port || *scripted.port == request.port;
    });
    if (met.scripted) return met.scripted->answer;
    if (met.handler) return met.handler(request);
    if (request.method == "GET" && request.route.rfind("/files/", 0) == 0) {
      return answer_file(request);
    }
    // A route nobody serves gets a message that names the double, so a wrong address is easy to
    // spot in a test's output.
    return Answer::json({{"message", "no such route in the subtitles double"}}, 404);
  }

  void respond(const Answer& answer, httplib::Response& out) {
    // A released stall goes on to the delay and the normal answer. When a wait is cut short, the
    // request ends with 503 instead of holding its thread.
    if (answer.stall && !waits.wait_for_release()) {
      out.status = 503;
      return;
    }
    if (!waits.pause(answer.delay)) {
      out.status = 503;
      return;
    }
    out.status = answer.status;
    for (const auto& [name, value] : answer.headers) out.set_header(name, value);
    const Delivery& delivery = answer.delivery;
    // Only a body that needs no special timing or framing and fits in one piece takes the short
    // way. With the default of 64 KiB, a body of 65536 bytes does and one of 65537 does not.
    bool plain = delivery.content_length && !delivery.endless && !delivery.stall_after &&
                 delivery.chunk_delay.count() == 0 && delivery.chunk_bytes >= answer.body.size();
    if (plain) {
      out.set_content(answer.body, answer.content_type);
      return;
    }
    // A chunk size of 0 would write nothing and never move the offset forward.
    std::size_t chunk = std::max<std::size_t>(1, delivery.chunk_bytes);
    std::string pattern = answer.body;
    // An endless body repeats its pattern in whole chunks.
    if (delivery.endless && !pattern.empty()) {
      while (pattern.size() < chunk) pattern += answer.body;
    }
    // The content providers run after this method has returned, when the answer is gone. They
    // therefore share the body and hold copies of the delivery settings.
    auto body = std::make_shared<const std::string>(std::move(pattern));
    // Writes the next piece from `offset`; false ends the body (an error).
    auto write_from = [this, body, chunk, delivery](std::size_t offset, httplib::DataSink& sink) {
      // With 20 bytes, chunks of 8 and a stall after 10, the pieces are 8 and 2 bytes, then the
      // wait; after the release, 8 and 2 more follow.
      if (delivery.stall_after && offset >= *delivery.stall_after) {
        if (!waits.wait_for_release()) return false;
      }
      if (!waits.pause(delivery.chunk_delay)) return false;
      std::size_t size = body->size();
      // An endless offset wraps around the pattern. "abc" with chunks of 8 is stored as
      // "abcabcabc": 8 bytes go out, then the ninth, then it starts again at 0, and the client
      // sees no seam.
      std::size_t at = delivery.endless && size > 0 ? offset % size : offset;
      // The inner min keeps the unsigned subtraction from wrapping when the offset lies past the
      // end.
      std::size_t n = std::min(chunk, size - std::min(size, at));
      if (delivery.stall_after && offset < *delivery.stall_after) {
        n = std::min<std::size_t>(n, *delivery.stall_after - offset);
      }
      return n == 0 || sink.write(body->data() + at, n);
    };
    // With a Content-Length, httplib itself counts the bytes and stops at the body's size, so no
    // end has to be signalled.
    if (delivery.content_length && !delivery.endless) {
      out.set_content_provider(
          body->size(), answer.content_type,
          [write_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return write_from(offset, sink);
          });
      return;
    }
    // Without a length the provider must call done() itself. An endless answer stops at 1 GiB, and
    // at once when its body is empty, since an empty pattern would never advance.
    out.set_chunked_content_provider(
        answer.content_type,
        [write_from, body, delivery](std::size_t offset, httplib::DataSink& sink) {
          constexpr std::size_t kEndlessBound = std::size_t{1} << 30;
          bool finished = delivery.endless ? (body->empty() || offset >= kEndlessBound)
                                           : offset >= body->size();
          if (finished) {
            sink.done();
            return true;
          }
          return write_from(offset, sink);
        });
  }
};

// The handlers registered here capture this, which is one reason the class cannot be copied. They
// only run once start() has opened the ports.
SubtitlesDouble::SubtitlesDouble()
    : ScriptedDouble("ZOZ_SUBTITLES_DOUBLE_SECRETS"), state_(std::make_unique<State>(parts())) {
  state_->journal.remember(state_->opensubtitles_key);
  state_->journal.remember(state_->assrt_token);

  // OpenSubtitles: the search.
  route("GET", kOpenSubtitlesSearch, [this](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    // Remembered before the check, so that refused keys are recorded as secrets too.
    state_->journal.remember(request.header("Api-Key"));
    if (request.header("Api-Key") != state_->opensubtitles_key) {
      return Answer::json({{"message", "You cannot consume this service"}}, 401);
    }
    // The order of the checks shows in the answers: a bad key gets 401 even for an unsorted query,
    // and an unsorted query is redirected even when "query" is missing.
    if (std::string canonical = canonical_query(request); !canonical.empty()) {
      Answer moved = Answer::redirect(kOpenSubtitlesSearch + std::string("?") + canonical, 301);
      return moved;
    }
    std::string query = request.param("query");
    if (query.empty()) return Answer::json({{"message", "query is required"}}, 400);
    // The commas on both sides make the search match whole codes: ",pt-br,en," contains ",en," but
    // not ",pt,". Without the parameter the text is ",,", which turns the filter off.
    std::string languages = "," + lower(request.param("languages")) + ",";
    DoubleJson data = DoubleJson::array();
    for (const auto& stored : state_->items) {
      const auto& item = stored.item;
      if (!matches_words(item.release, query)) continue;
      if (languages != ",," &&
          languages.find("," + lower(item.language) + ",") == std::string::npos) {
        continue;
      }
      DoubleJson files = DoubleJson::array();
      for (const auto& file : item.files) {
        DoubleJson entry = {{"file_id", file.file_id}, {"cd_number", 1}};
        if (file.file_name) entry["file_name"] = *file.file_name;
        files.push_back(entry);
      }
      // The identity, language, release, counts, ratings and files come from the item; the other
      // values are the same for all items. The second count is a whole division: 57 downloads give
      // 5.
      data.push_back(
          {{"id", item.id},
           {"type", "subtitle"},
           {"attributes",
            {{"subtitle_id", item.id},
             {"language", item.language},
             {"download_count", item.download_count},
             {"new_download_count", item.download_count / 10},
             {"hearing_impaired", false},
             {"hd", true},
             {"fps", 0.0},
             {"votes", 0},
             {"ratings", item.ratings},
             {"from_trusted", false},
             {"foreign_parts_only", false},
             {"upload_date", "2014-10-20T22:08:17Z"},
             {"file_hashes", DoubleJson::array({"4ff7b661bab99895"})},
             {"ai_translated", false},
             {"nb_cd", 1},
             {"slug", item.id + "-" + lower(item.release)},
             {"machine_translated", false},
             {"release", item.release},
             {"comments", ""},
             {"legacy_subtitle_id", nullptr},
             {"uploader",
              {{"uploader_id", 3282}, {"name", "os-auto"}, {"rank", "Application Developers"}}},
             {"feature_details",
              {{"feature_id", 586791},
               {"feature_type", "Movie"},
               {"year", 2020},
               {"title", item.release},
               {"movie_name", "2020 - " + item.release},
               {"imdb_id", 1731141},
               {"tmdb_id", 80274}}},
             {"url", "https://www.opensubtitles.com/en/subtitles/legacy/" + item.id},
             {"related_links", DoubleJson::array()},
             {"files", files}}}});
    }
    // All matches go into this one page, and the total is counted after filtering.
    return Answer::json({{"total_pages", 1},
                         {"total_count", data.size()},
                         {"per_page", 50},
                         {"page", 1},
                         {"data", data}});
  });

  // OpenSubtitles: a download link for a file id.
  route("POST", kOpenSubtitlesDownload, [this](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    state_->journal.remember(request.header("Api-Key"));
    if (request.header("Api-Key") != state_->opensubtitles_key) {
      return Answer::json({{"message", "You cannot consume this service"}}, 401);
    }
    DoubleJson body = body_json(request);
    // The order matters: a body that is not an object must be refused before it is indexed. A
    // number sent as text, such as "12", is refused as well.
    if (!body.is_object() || !body.contains("file_id") || !body["file_id"].is_number_integer()) {
      return Answer::json({{"message", "file_id is required"}}, 400);
    }
    std::int64_t wanted = body["file_id"].get<std::int64_t>();
    for (const auto& stored : state_->items) {
      for (std::size_t i = 0; i < stored.item.files.size(); ++i) {
        const auto& file = stored.item.files[i];
        if (file.file_id != wanted) continue;
        // Only successful requests count: the first reports 1 used and 99 remaining. If two files
        // share an id, the first one added is served.
        ++state_->downloads;
        DoubleJson answer = {{"link", stored.links[i]},
                             {"requests", state_->downloads},
                             {"remaining", 100 - state_->downloads},
                             {"message", "Your quota will be renewed in 23 hours"},
                             {"reset_time", "23 hours and 59 minutes"},
                             {"reset_time_utc", "2030-01-01T00:00:00.000Z"}};
        if (file.file_name) answer["file_name"] = served_file_name(*file.file_name);
        return Answer::json(answer);
      }
    }
    return Answer::json({{"message", "Invalid file_id"}}, 404);
  });

  // ASSRT: the search (entries without their file lists).
  auto assrt_authorised = [this](const RecordedRequest& request) {
    std::string authorization = request.header("Authorization");
    const std::string prefix = "Bearer ";
    std::string token =
        authorization.rfind(prefix, 0) == 0 ? authorization.substr(prefix.size()) : "";
    state_->journal.remember(token);
    return token == state_->assrt_token;
  };
  auto assrt_entry = [](const AssrtEntry& entry) {
    DoubleJson out{{"id", entry.id},
                   {"native_name", entry.native_name},
                   {"videoname", entry.videoname},
                   {"revision", 0},
                   {"subtype", entry.subtype},
                   {"upload_time", entry.upload_time},
                   {"vote_score", entry.vote_score},
                   {"release_site", entry.release_site}};
    // An entry of no known language has no "lang" at all.
    if (entry.lang_desc) {
      // The flags are read off the description: "简英双语" sets langchs, langeng and langdou. Starting
      // from an object means that a description with none of these marks still gives {}.
      DoubleJson langlist = DoubleJson::object();
      if (entry.lang_desc->find("简") != std::string::npos) langlist["langchs"] = true;
      if (entry.lang_desc->find("繁") != std::string::npos) langlist["langcht"] = true;
      if (entry.lang_desc->find("英") != std::string::npos) langlist["langeng"] = true;
      if (entry.lang_desc->find("双语") != std::string::npos) langlist["langdou"] = true;
      out["lang"] = {{"desc", *entry.lang_desc}, {"langlist", langlist}};
    }
    return out;
  };
  route("GET", kAssrtSearch, [this, assrt_authorised, assrt_entry](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    if (!assrt_authorised(request)) return Answer::json(assrt_error(20001, "token 无效"));
    std::string query = request.param("q");
    // The length is counted in bytes: "ab" is too short, while a single Chinese character, 3 bytes
    // in UTF-8, passes.
    if (query.size() < 3) return Answer::json(assrt_error(101, "关键字太短"));
    std::size_t limit = 15;
    if (!request.param("cnt").empty()) limit = std::stoul(request.param("cnt"));
    bool files_only = request.param("is_file") == "1";
    DoubleJson subs = DoubleJson::array();
    for (const auto& stored : state_->entries) {
      const auto& entry = stored.entry;
      // The query must occur as one piece in either name, unlike the word-by-word match of the
      // OpenSubtitles search.
      if (!contains_folded(entry.native_name, query) && !contains_folded(entry.videoname, query)) {
        continue;
      }
      // With is_file=1, an entry is left out only if it has neither a file list nor a file of its
      // own.
      if (files_only && entry.files.empty() && !entry.own_file) continue;
      if (subs.size() >= limit) break;
      subs.push_back(assrt_entry(entry));
    }
    return Answer::json({{"status", 0},
                         {"sub",
                          {{"action", "search"},
                           {"keyword", query},
                           {"result", "succeed"},
                           {"subs", subs}}}});
  });

  // ASSRT: one entry with its files.
  route("GET", kAssrtDetail, [this, assrt_authorised, assrt_entry](const RecordedRequest& request) {
    std::lock_guard lock(state_->mutex);
    if (!assrt_authorised(request)) return Answer::json(assrt_error(20001, "token 无效", "detail"));
    DoubleJson subs = DoubleJson::array();
    for (const auto& stored : state_->entries) {
      // Ids are compared as text, so a missing or non-numeric id matches nothing and yields a
      // success with an empty list.
      if (std::to_string(stored.entry.id) != request.param("id")) continue;
      DoubleJson entry = assrt_entry(stored.entry);
      entry["filename"] = stored.entry.filename;
      entry["url"] = stored.own_url;
      entry["title"] = stored.entry.native_name;
      entry["size"] = stored.entry.own_file ? stored.entry.own_file->bytes.size() : 0;
      entry["view_count"] = 2541;
      entry["down_count"] = 1290;
      entry["producer"] = {
          {"source", "原创翻译"}, {"verifier", ""}, {"producer", ""}, {"uploader", ""}};
      DoubleJson list = DoubleJson::array();
      for (std::size_t i = 0; i < stored.entry.files.size(); ++i) {
        // The size is the byte count as text: 1234 bytes give "1234B". It describes the hosted
        // bytes even where the address is the test's own.
        list.push_back({{"f", stored.entry.files[i].f},
                        {"s", std::to_string(stored.entry.files[i].hosted.bytes.size()) + "B"},
                        {"url", stored.urls[i]}});
      }
      entry["filelist"] = list;
      subs.push_back(entry);
    }
    return Answer::json(
        {{"status", 0}, {"sub", {{"action", "detail"}, {"result", "succeed"}, {"subs", subs}}}});
  });
}

// The request threads use state_, so they have to end before it is destroyed.
SubtitlesDouble::~SubtitlesDouble() {
  stop();
}

void SubtitlesDouble::start() {
  for (std::size_t i = 0; i < 2; ++i) {
    Port port = i == 0 ? Port::main : Port::elsewhere;
    // The port is captured by value, as it changes with each turn of the loop; it is how a request
    // learns which server received it.
    auto serve = [this, port](const httplib::Request& in, httplib::Response& out) {
      RecordedRequest request;
      request.port = port;
      record_basics(in, state_->started, request);
      parse_pairs(request.query, request.params);
      state_->respond(state_->handle(request), out);
    };
    auto& server = state_->servers[i];
    // One pattern takes every path, so that routing happens in State::handle and unknown paths get
    // the double's own 404.
    server.Get(".*", serve);
    server.Post(".*", serve);
    server.Put(".*", serve);
    server.Delete(".*", serve);
    // Stalled answers each hold a thread until they are released.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // One request per connection: idle keep-alive connections would hold
    // up stop() for seconds.
    server.set_keep_alive_max_count(1);
    // Comes last, once the handlers and limits are set. From here on the addresses built for this
    // port are usable.
    state_->ports[i] = serve_on_loopback(server, state_->threads[i], "the subtitles double");
  }
}

void SubtitlesDouble::stop() {
  // Must come first: it ends the stalls and delays, whose threads would otherwise hold up the
  // shutdown of the servers.
  state_->waits.stop();
  for (std::size_t i = 0; i < 2; ++i) stop_serving(state_->servers[i], state_->threads[i]);
}

std::string SubtitlesDouble::base_url(Port port) const {
  return state_->base(port);
}

std::string SubtitlesDouble::opensubtitles_base(Port port) const {
  return base_url(port) + "/opensubtitles/api/v1";
}

std::string SubtitlesDouble::assrt_base(Port port) const {
  return base_url(port) + "/assrt/v1";
}

std::vector<std::pair<std::string, std::string>> SubtitlesDouble::environment() const {
  return {{"ZOZIVEDED_OPENSUBTITLES_BASE", opensubtitles_base()},
          {"ZOZIVEDED_ASSRT_BASE", assrt_base()}};
}

// Set at construction and not changed afterwards, so it is read without the lock; the same holds
// for the ASSRT token.
std::string SubtitlesDouble::opensubtitles_key() const {
  return state_->opensubtitles_key;
}

std::string SubtitlesDouble::assrt_token() const {
  return state_->assrt_token;
}

void SubtitlesDouble::add_opensubtitles_item(OpenSubtitlesItem item) {
  std::lock_guard lock(state_->mutex);
  StoredItem stored{std::move(item), {}};
  for (auto& file : stored.item.files) {
    // Hosts a copy under the first name available: its own, then file_name, then "file.srt". One
    // link is added per file, which keeps the two lists in step.
    HostedFile hosted = file.hosted;
    if (hosted.name.empty()) hosted.name = file.file_name.value_or("file.srt");
    stored.links.push_back(state_->host(std::move(hosted), Port::main));
  }
  state_->items.push_back(std::move(stored));
}

void SubtitlesDouble::add_assrt_entry(AssrtEntry entry) {
  std::lock_guard lock(state_->mutex);
  StoredEntry stored{std::move(entry), {}, {}};
  if (stored.entry.own_file) {
    // A copy, because the detail answer still reads the size from the entry; moving the bytes out
    // would make it report 0.
    HostedFile hosted = *stored.entry.own_file;
    if (hosted.name.empty()) hosted.name = stored.entry.filename;
    stored.own_url = state_->host(std::move(hosted), Port::main);
  }
  for (auto& file : stored.entry.files) {
    // The test's own address takes the file's place in the list, even when empty, so the positions
    // still match.
    if (file.url) {
      stored.urls.push_back(*file.url);
      continue;
    }
    HostedFile hosted = file.hosted;
    if (hosted.name.empty()) hosted.name = file.f;
    stored.urls.push_back(state_->host(std::move(hosted), Port::main));
  }
  state_->entries.push_back(std::move(stored));
}

std::string SubtitlesDouble::host_file(HostedFile file, Port port) {
  std::lock_guard lock(state_->mutex);
  return state_->host(std::move(file), port);
}

// The credentials, the ports and the file numbering stay as they are, so a client set up earlier
// keeps working after a reset.
void SubtitlesDouble::reset() {
  state_->script.forget();
  {
    std::lock_guard lock(state_->mutex);
    state_->items.clear();
    state_->entries.clear();
    state_->files.clear();
    state_->downloads = 0;
  }
  // Called once the mutex is free, after the old script and catalogue are gone.
  state_->waits.hold();
}

}  // namespace zoz::doubles::subtitles
