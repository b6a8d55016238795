// The online subtitles' command bodies: one-line adapters that hand the
// page's arguments to the searches and downloads, with the services read
// from the environment for each call, the application data folder, the
// process clock and the progress events sent to every page.
#include <cstdint>
#include <string>
#include <vector>

#include "command/command.h"
#include "subtitles/command_rows.h"
#include "subtitles/online_subtitles.h"
#include "support/app_data_dir.h"

namespace zoz::subtitles {
namespace {

using command::CommandContext;
using support::CommandResult;

// What one call works with; the services are read afresh so that a changed
// setting takes effect with the next call.
template <class Run>
auto with_call(const CommandContext& context, Run run) {
  const SubtitleServices services = subtitle_services_from_environment();
  const SubtitleCall call{services, support::app_data_dir(), support::process_clock(),
                          progress_to_pages(context.app())};
  return run(call);
}

}  // namespace

namespace commands {

CommandResult<std::vector<SubtitleSearchResult>> search_opensubtitles(const CommandContext& context,
                                                                      std::string api_key,
                                                                      std::string query,
                                                                      std::string language) {
  return with_call(context, [&](const SubtitleCall& call) {
    return subtitles::search_opensubtitles(call, api_key, query, language);
  });
}

CommandResult<std::vector<SubtitleSearchResult>> search_assrt(const CommandContext& context,
                                                              std::string token, std::string query,
                                                              std::string language) {
  return with_call(context, [&](const SubtitleCall& call) {
    return subtitles::search_assrt(call, token, query, language);
  });
}

CommandResult<std::string> download_assrt(const CommandContext& context, std::string token,
                                          std::int64_t subtitle_id, std::string file_name,
                                          std::string request_id) {
  return with_call(context, [&](const SubtitleCall& call) {
    return subtitles::download_assrt(call, token, subtitle_id, file_name, request_id);
  });
}

CommandResult<std::string> download_opensubtitles(const CommandContext& context,
                                                  std::string api_key, std::int64_t file_id,
                                                  std::string file_name, std::string request_id) {
  return with_call(context, [&](const SubtitleCall& call) {
    return subtitles::download_opensubtitles(call, api_key, file_id, file_name, request_id);
  });
}

}  // namespace commands

// A namespace of the table's own: the using-directive reaches no file
// compiled after this one.
namespace command_row_table {

using namespace command;

// The rows in table order: name, mode, context, then the argument keys in
// decoding order. The body's parameters give the argument types.
const CommandRow kRows[] = {
    row<&commands::search_opensubtitles>("search_opensubtitles", Mode::async, kNone,
                                         {"apiKey", "query", "language"}),
    row<&commands::search_assrt>("search_assrt", Mode::async, kNone,
                                 {"token", "query", "language"}),
    row<&commands::download_assrt>("download_assrt", Mode::async, kWindow,
                                   {"token", "subtitleId", "fileName", "requestId"}),
    row<&commands::download_opensubtitles>("download_opensubtitles", Mode::async, kWindow,
                                           {"apiKey", "fileId", "fileName", "requestId"}),
};

}  // namespace command_row_table

command::CommandRows command_rows() {
  return command_row_table::kRows;
}

}  // namespace zoz::subtitles
