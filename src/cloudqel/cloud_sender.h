// The two senders of every cloud request.
//
// `send_cloud_request` (open-platform and passport APIs): passes the pacing
// gate before each attempt, retries transport failures and 429/5xx answers
// up to three attempts when asked, honours a Retry-After of at most 10 s,
// and turns a request that cannot be sent into "cloud_network_error".
// `send_cloud_data_request` (web API, playlists, segments, images, subtitle
// files): no gate, always up to three attempts, hands the transport failure
// back for its caller to word.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "support/command_error.h"
#include "support/http_client.h"

namespace zoz::cloudqel {

struct CloudState;

// The answer, whatever its status, or "cloud_network_error" /
// "cloud_rate_limited" whose message begins with `label` and "：".
support::CommandResult<support::HttpResponse> send_cloud_request(CloudState& state,
                                                                 support::HttpRequest request,
                                                                 std::chrono::nanoseconds gap,
                                                                 std::string_view label,
                                                                 bool retry);

support::HttpResult send_cloud_data_request(CloudState& state, support::HttpRequest request);

// The same with the body handed to `sink` as it arrives (large files are
// never held whole). `head` sees each attempt's answer before its body: an
// attempt that is repeated starts its body again.
support::HttpResult send_cloud_data_request_streaming(CloudState& state,
                                                      support::HttpRequest request,
                                                      const support::HeadSink& head,
                                                      const support::BodySink& sink);

// "cloud_network_error" whose message is `label` and "：网络请求失败".
support::CommandError network_error(std::string_view label);

// The wait before the next attempt after a retried status, or
// "cloud_rate_limited" for a 429 whose Retry-After is unusable or above 10 s.
support::CommandResult<std::chrono::nanoseconds> check_rate_limit(
    const support::HttpResponse& response, std::size_t attempt, std::string_view label);

}  // namespace zoz::cloudqel
