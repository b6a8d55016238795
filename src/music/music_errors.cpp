/*
 * Builds the music library's errors as plain values; nothing is thrown or logged here. The
 * functions differ in the last argument they give new_flagged_command_error: false for the general
 * constructor, true for the store failures. Callers such as import_lyric_file return the value
 * directly as a failed result.
 */
#include "music/music_errors.h"

namespace zoz::music {

CommandError new_music_error(std::string_view code, std::string_view message) {
  return support::new_flagged_command_error(code, message, false);
}

// The store errors take no arguments, so a caller cannot alter the code, the text or the flag.
CommandError music_storage_read_failed() {
  return support::new_flagged_command_error("music_storage_read_failed", "音乐库本地索引读取失败",
                                            true);
}
CommandError music_storage_invalid() {
  return support::new_flagged_command_error("music_storage_invalid", "音乐库本地索引格式无法识别",
                                            true);
}
CommandError music_storage_create_failed() {
  return support::new_flagged_command_error("music_storage_create_failed",
                                            "音乐库本地索引目录无法创建", true);
}
CommandError music_storage_encode_failed() {
  return support::new_flagged_command_error("music_storage_encode_failed", "音乐库本地索引无法保存",
                                            true);
}
CommandError music_storage_write_failed() {
  return support::new_flagged_command_error("music_storage_write_failed", "音乐库本地索引无法写入",
                                            true);
}
CommandError music_storage_commit_failed() {
  return support::new_flagged_command_error("music_storage_commit_failed",
                                            "音乐库本地索引保存未完成", true);
}

}  // namespace zoz::music
