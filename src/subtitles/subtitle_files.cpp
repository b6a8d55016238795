#include "subtitles/subtitle_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/app_handle.h"
#include "subtitles/online_subtitles.h"
#include "subtitles/provider_requests.h"
#include "subtitles/subtitle_labels.h"
#include "support/failure_text.h"
#include "support/json.h"
#include "support/text.h"

namespace zoz::subtitles {
namespace {

using support::CommandError;
using support::CommandResult;
using support::fail;

// A rejected file's body is read this far for its message.
constexpr std::size_t kMaxRejectionBytes = 1u << 20;
// Keeps a saved name within the file system's 255 bytes whatever a service
// names its file and whatever extension a page gives: the time stamp (13
// digits for centuries), "-", the stem, a suffix "-999" and "." with the
// extension all fit.
constexpr std::size_t kMaxStemBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 32;
constexpr int kMaxNameAttempts = 1000;

CommandError error(const char* code, std::string_view message, bool retryable) {
  return support::new_flagged_command_error(code, message, retryable);
}

CommandError too_large() {
  return error("subtitle_file_too_large", "字幕文件超过 12 MB 限制", false);
}

// ASCII letters, digits, the space, "-", "." and "_" stay; every other
// character (Unicode scalar) becomes one "_".
std::string sanitise_stem(std::string_view stem) {
  std::string out;
  std::size_t pos = 0;
  while (pos < stem.size()) {
    char32_t c = support::next_code_point(stem, pos);
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == ' ' || c == '-' || c == '.' || c == '_';
    out.push_back(kept ? static_cast<char>(c) : '_');
  }
  std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  first = out.find_first_not_of('.');
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of('.') - first + 1);
  if (out.size() > kMaxStemBytes) out.resize(kMaxStemBytes);
  return out;
}

struct NameParts {
  std::string stem;
  std::string extension;
};

NameParts split_name(std::string_view name_source, std::string_view fallback_extension) {
  std::string_view base = "subtitle.srt";
  if (auto file = windows_file_name(name_source); file && !file->empty()) base = *file;
  auto extension = windows_extension(base);
  NameParts parts;
  if (extension && !extension->empty() && is_loadable_subtitle_extension(*extension)) {
    parts.extension = support::ascii_lowercase(*extension);
  } else {
    parts.extension = std::string(fallback_extension);
  }
  std::string_view stem = extension ? base.substr(0, base.size() - extension->size() - 1) : base;
  parts.stem = sanitise_stem(stem);
  return parts;
}

// The caller's extension keeps ASCII letters, digits, "-" and "_" (case
// kept); every other character (Unicode scalar) becomes one "_", so no
// extension leaves the folder, cuts the name or hides another one; its
// first kMaxExtensionBytes are kept, so none makes the name too long.
std::string safe_extension(std::string_view extension) {
  std::string out;
  std::size_t pos = 0;
  while (pos < extension.size()) {
    char32_t c = support::next_code_point(extension, pos);
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_';
    out.push_back(kept ? static_cast<char>(c) : '_');
    if (out.size() == kMaxExtensionBytes) break;
  }
  return out;
}

enum class WriteOutcome { written, exists, failed };

WriteOutcome write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? WriteOutcome::exists : WriteOutcome::failed;
  std::size_t written = 0;
  bool ok = true;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return WriteOutcome::failed;
  }
  return WriteOutcome::written;
}

}  // namespace

void emit_subtitle_download_progress(platform::AppHandle& app,
                                     const SubtitleDownloadProgress& progress) {
  support::OrderedJson payload = progress;
  (void)app.emit(kDownloadProgressEvent, support::write_json(payload));
}

ProgressSink progress_to_pages(platform::AppHandle& app) {
  return [&app](const SubtitleDownloadProgress& progress) {
    emit_subtitle_download_progress(app, progress);
  };
}

CommandResult<std::string> download_subtitle_file(const support::HttpClient& client,
                                                  const std::string& url,
                                                  const std::string& request_id,
                                                  const ProgressSink& progress,
                                                  const FileStep& step,
                                                  std::chrono::milliseconds deadline) {
  enum class Phase { waiting, accepted, rejected, too_large };
  Phase phase = Phase::waiting;
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> declared;
  std::string buffer;
  std::uint64_t total = 0;
  bool rejection_complete = true;
  auto send = [&](std::uint64_t downloaded) {
    if (progress) progress(make_download_progress(request_id, downloaded, declared, "downloading"));
  };

  support::HttpRequest request = support::HttpRequest::get(url);
  // The receiver below applies the cap at the piece that crosses it; the
  // client's is the same, for the bodies no receiver sees (redirects).
  request.max_body_bytes = kMaxSubtitleBytes;
  request.timeout = deadline;
  auto reply = client.send_streaming(
      request,
      [&](std::string_view piece) {
        if (piece.empty()) return true;
        if (phase == Phase::rejected) {
          if (buffer.size() + piece.size() > kMaxRejectionBytes) {
            rejection_complete = false;
            return false;
          }
          buffer.append(piece);
          return true;
        }
        total = piece.size() > UINT64_MAX - total ? UINT64_MAX : total + piece.size();
        if (total > kMaxSubtitleBytes) {
          phase = Phase::too_large;
          buffer.clear();
          buffer.shrink_to_fit();
          return false;
        }
        buffer.append(piece);
        send(total);
        return true;
      },
      [&](const support::HttpResponse& head) {
        status = head.status;
        if (const std::string* type = head.header("Content-Type")) content_type = *type;
        if (status < 200 || status > 299) {
          phase = Phase::rejected;
          return true;
        }
        declared = head.declared_length;
        if (declared && *declared > kMaxSubtitleBytes) {
          phase = Phase::too_large;
          return false;
        }
        if (declared) buffer.reserve(static_cast<std::size_t>(*declared));
        phase = Phase::accepted;
        send(0);
        return true;
      });

  // The client refuses an answer announced above the cap before its head
  // reaches the receiver.
  if (phase == Phase::waiting && reply && reply->body_error &&
      reply->body_error->kind == support::HttpErrorKind::too_large) {
    if (reply->status >= 200 && reply->status <= 299) return fail(too_large());
    status = reply->status;
    if (const std::string* type = reply->header("Content-Type")) content_type = *type;
    phase = Phase::rejected;
    rejection_complete = false;
  }
  switch (phase) {
    case Phase::waiting:
      // A redirect whose body passed the cap, or ran out of time: no file
      // came, and the message says why.
      if (!reply && (reply.error().kind == support::HttpErrorKind::too_large ||
                     reply.error().is_timeout())) {
        return fail(error("subtitle_file_network_failed",
                          std::string(step.rejected_label) + "：" +
                              std::string(support::http_failure_reason(reply.error().kind)),
                          true));
      }
      return fail(error("subtitle_file_network_failed", step.network_message, true));
    case Phase::too_large:
      return fail(too_large());
    case Phase::rejected: {
      bool readable = rejection_complete && reply && !reply->body_error;
      return fail(error("subtitle_file_rejected",
                        read_rejection_message(status, content_type ? &*content_type : nullptr,
                                               readable ? &buffer : nullptr, step.rejected_label),
                        true));
    }
    case Phase::accepted:
      break;
  }
  if (!reply || reply->body_error) {
    const support::HttpError& failure = reply ? *reply->body_error : reply.error();
    if (failure.kind == support::HttpErrorKind::too_large) return fail(too_large());
    if (failure.is_timeout()) {
      // A body that ran out of time was not unreadable: say so.
      return fail(error("subtitle_file_read_failed",
                        std::string(step.rejected_label) + "：" +
                            std::string(support::http_failure_reason(failure.kind)),
                        true));
    }
    return fail(error("subtitle_file_read_failed", step.read_failure_message, true));
  }
  return buffer;
}

std::string saved_subtitle_name(std::uint64_t unix_millis, std::string_view name_source,
                                std::string_view fallback_extension) {
  NameParts parts = split_name(name_source, fallback_extension);
  return std::to_string(unix_millis) + "-" + parts.stem + "." + safe_extension(parts.extension);
}

CommandResult<std::string> save_downloaded_subtitle(const std::filesystem::path& data_dir,
                                                    support::Clock& clock, std::string_view bytes,
                                                    std::string_view name_source,
                                                    std::string_view fallback_extension) {
  if (bytes.empty() || bytes.size() > kMaxSubtitleBytes) {
    return fail(error("subtitle_file_invalid", "下载的字幕文件为空或过大", false));
  }
  std::filesystem::path folder = data_dir / "subtitles";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) {
    return fail(error("subtitle_directory_failed", "无法创建字幕缓存目录", false));
  }
  NameParts parts = split_name(name_source, fallback_extension);
  std::string prefix = std::to_string(support::unix_now_millis(clock)) + "-" + parts.stem;
  std::string suffix = "." + safe_extension(parts.extension);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string name = prefix + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + suffix;
    std::filesystem::path path = folder / name;
    switch (write_new_file(path, bytes)) {
      case WriteOutcome::written:
        return support::to_valid_utf8(path.string());
      case WriteOutcome::exists:
        continue;
      case WriteOutcome::failed:
        return fail(error("subtitle_file_write_failed", "无法保存下载的字幕文件", false));
    }
  }
  return fail(error("subtitle_file_write_failed", "无法保存下载的字幕文件", false));
}

CommandResult<std::string> finish_subtitle_download(const SubtitleCall& call,
                                                    const support::HttpClient& client,
                                                    const std::string& url,
                                                    const std::string& request_id,
                                                    const FileStep& step,
                                                    std::string_view name_source,
                                                    std::string_view fallback_extension) {
  auto bytes = download_subtitle_file(client, url, request_id, call.progress, step,
                                      call.services.file_deadline);
  if (!bytes) return fail(std::move(bytes).error());
  auto saved =
      save_downloaded_subtitle(call.data_dir, call.clock, *bytes, name_source, fallback_extension);
  if (!saved) return fail(std::move(saved).error());
  if (call.progress) {
    call.progress(make_download_progress(request_id, bytes->size(), bytes->size(), "saved"));
  }
  return saved;
}

}  // namespace zoz::subtitles
