// The playable address of a cloud track, through the music rows against the
// cloud double: a bare JSON string, the resolver's errors unchanged.
#include <gtest/gtest.h>

#include "cloudqel/media_fixture.h"
#include "common/area_dispatcher.h"
#include "music/command_rows.h"

namespace zoz::music {
namespace {

using doubles::CloudMediaDouble;
using testing::Answer;
using testing::AreaDispatcher;
using testing::MediaAnswer;
using testing::MediaFixture;

// Each test takes a cloud state from the fixture, calls the music row by name with JSON text, and
// checks both the answer and the requests that the cloud double recorded.
class StreamUrlTest : public ::testing::Test {
 protected:
  // Registers the cloud state alone, so the row has to work without any other area's state.
  command::AreaStates states_of(cloudqel::CloudState& state) {
    command::AreaStates states;
    states.add(state);
    return states;
  }

  MediaFixture f;
};

TEST_F(StreamUrlTest, AnAudioFileAnswersItsDownloadAddressAsAString) {
  auto state = f.signed_in(false);
  AreaDispatcher rows{command_rows(), states_of(*state)};
  const std::string address = f.media_address("/media/song.flac");
  f.media.set_answer(MediaAnswer::download, "pc",
                     MediaFixture::ok({{"f1", {{"url", {{"url", address}}}}}}));

  // The pick code is sent with blanks around it, while the canned answer is filed under the bare
  // one. The row must trim it, which the request body below confirms.
  Answer answer = rows.call("music_stream_url", R"({"pickCode":" pc ","fileName":"01 - A - B.flac"})");
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  EXPECT_EQ(answer.json(), address);  // the address itself, not an object
  auto asked = f.cloud.requests_to(CloudMediaDouble::kDownload);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, "pick_code=pc");
  // An audio name must not cost a play request as well.
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 0u);
}

TEST_F(StreamUrlTest, AVideoNameResolvesThroughThePlayAnswer) {
  auto state = f.signed_in(false);
  AreaDispatcher rows{command_rows(), states_of(*state)};
  const std::string address = f.media_address("/media/1080.m3u8");
  f.media.set_answer(MediaAnswer::play, "pc",
                     MediaFixture::ok({{"video_url", {f.element(address, 3, 1920, 1080)}}}));
  // The file name picks the route: .flac went to the download request above, and .MKV goes to
  // play, upper case or not.
  Answer answer = rows.call("music_stream_url", R"({"pickCode":"pc","fileName":"Live.MKV"})");
  ASSERT_EQ(answer.kind, Answer::Kind::resolved) << answer.text;
  EXPECT_EQ(answer.json(), address);
  EXPECT_EQ(f.cloud.count(CloudMediaDouble::kPlay), 1u);
}

// Covers three sources of error: a blank pick code, arguments that do not fit the command, and an
// answer from the service without an address.
TEST_F(StreamUrlTest, ErrorsAreTheResolversAndTheArgumentsTheTables) {
  auto state = f.signed_in(false);
  AreaDispatcher rows{command_rows(), states_of(*state)};
  // These are pieces of JSON text. In the second, the raw string keeps the backslash, so the JSON
  // parser turns \t into a real tab, which must count as blank too.
  for (const char* pick : {R"("")", R"(" \t ")"}) {
    Answer blank = rows.call("music_stream_url",
                             std::string(R"({"pickCode":)") + pick + R"(,"fileName":"a.mp3"})");
    ASSERT_EQ(blank.kind, Answer::Kind::rejected) << pick;
    EXPECT_EQ(blank.json()["code"], "cloud_file_missing_pick_code");
    EXPECT_EQ(blank.json()["message"], "该云端文件没有可用的播放标识");
  }
  // Blank codes are refused before anything is sent. This has to stand ahead of the last call
  // below, which does reach the cloud.
  EXPECT_TRUE(f.cloud.requests().empty());

  // Argument errors arrive as a bare JSON string, quotes included, and not as an object with code
  // and message. That is why the raw text is compared.
  EXPECT_EQ(rows.call("music_stream_url", R"({"pickCode":"pc"})").text,
            "\"invalid args `fileName` for command `music_stream_url`: command "
            "music_stream_url missing required key fileName\"");
  EXPECT_EQ(rows.call("music_stream_url", R"({"pickCode":7,"fileName":"a.mp3"})").kind,
            Answer::Kind::rejected);

  // The service's refusal passes through as it came.
  f.media.set_answer(MediaAnswer::download, "none", MediaFixture::ok({{"abc", {{"name", "x"}}}}));
  // The canned reply is a success whose only entry has a name and no url, so the error comes from
  // reading the answer, not from a failed request.
  Answer missing = rows.call("music_stream_url", R"({"pickCode":"none","fileName":"a.mp3"})");
  ASSERT_EQ(missing.kind, Answer::Kind::rejected);
  EXPECT_EQ(missing.json()["code"], "cloud_media_url_missing");
}

// The state is restored without signing in. The pick code and name are valid, so the session is
// what refuses the call, and it does so before any request.
TEST_F(StreamUrlTest, SignedOutIsTheSessionsError) {
  auto state = f.restore();
  AreaDispatcher rows{command_rows(), states_of(*state)};
  Answer answer = rows.call("music_stream_url", R"({"pickCode":"pc","fileName":"a.mp3"})");
  ASSERT_EQ(answer.kind, Answer::Kind::rejected);
  EXPECT_EQ(answer.json()["code"], "cloud_not_signed_in");
  EXPECT_TRUE(f.cloud.requests().empty());
}

}  // namespace
}  // namespace zoz::music
