/*
 * Checks that destroying a playback window removes its entry from the registry in RuntimeState,
 * and that other events, the main window, a null state and a poisoned registry leave things as
 * they are.
 */
#include "app/window_events.h"

#include <gtest/gtest.h>

namespace zoz::app {
namespace {

PlaybackWindowMedia video_media(const std::string& title) {
  PlaybackWindowMedia media;
  media.title = title;
  media.src = "/media/" + title + ".mkv";
  media.kind = kVideoKind;
  return media;
}

class WindowEventsTest : public ::testing::Test {
 protected:
  // "main" is registered on purpose: if it were absent, a handler that wrongly removed it would go
  // unnoticed. The lock ends with this method, before a test calls the handler.
  void SetUp() override {
    auto registry = state.playback_windows.lock();
    (*registry)->emplace("main", video_media("not-a-player"));
    (*registry)->emplace("player-1", video_media("one"));
    (*registry)->emplace("player-2", video_media("two"));
  }
  std::size_t has(const std::string& label) {
    return state.playback_windows.lock().value()->count(label);
  }
  RuntimeState state;
};

TEST_F(WindowEventsTest, ADestroyedPlaybackWindowLeavesTheRegistry) {
  handle_window_event(&state, "player-2", platform::WindowEvent::destroyed);
  EXPECT_EQ(has("player-2"), 0u);
  EXPECT_EQ(has("player-1"), 1u);
}

TEST_F(WindowEventsTest, OtherEventsAndTheMainWindowChangeNothing) {
  for (auto event : {platform::WindowEvent::close_requested, platform::WindowEvent::focused,
                     platform::WindowEvent::resized, platform::WindowEvent::moved}) {
    handle_window_event(&state, "player-1", event);
  }
  handle_window_event(&state, "main", platform::WindowEvent::destroyed);
  handle_window_event(nullptr, "player-1", platform::WindowEvent::destroyed);
  EXPECT_EQ(has("player-1"), 1u);
  EXPECT_EQ(has("main"), 1u);
}

// The handler must return without clearing the poison, so later users of the registry can still
// see that its content is suspect.
TEST_F(WindowEventsTest, APoisonedRegistryIsLeftAlone) {
  state.playback_windows.poison();
  handle_window_event(&state, "player-1", platform::WindowEvent::destroyed);
  EXPECT_TRUE(state.playback_windows.poisoned());
}

}  // namespace
}  // namespace zoz::app
