// The real desktop window under Xvfb: the start-up page shows its splash,
// then the views; the page's greet call travels through the WebKit message
// handler to the dispatcher and back, and as a request of the scheme; a
// screenshot is kept as an artifact.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/app_context.h"
#include "app/command_table.h"
#include "app/runtime_state.h"
#include "command/dispatcher.h"
#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "support/json.h"

namespace zoz {
namespace {

// How long a page may take to reach a state, or to end the application:
// a guard against a page that never does, kept well above what a loaded
// machine needs (the test's own limit is 120 s).
constexpr auto kPageLimit = std::chrono::seconds(90);

// Polls a page with a script until `accept` takes its JSON answer.
struct Poll {
  platform::DesktopShell* shell;
  std::string script;
  std::function<bool(const support::Json&)> accept;
  std::function<void(support::Json)> then;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kPageLimit;

  static void start(std::shared_ptr<Poll> poll) {
    poll->shell->call_javascript("main", poll->script, [poll](auto result) {
      support::Json value;
      if (result.ok) {
        auto parsed = support::parse_json(result.text);
        if (parsed) value = *parsed;
      }
      if (result.ok && poll->accept(value)) {
        poll->then(value);
        return;
      }
      if (std::chrono::steady_clock::now() > poll->deadline) {
        ADD_FAILURE() << "page never reached the expected state; last: " << result.text;
        poll->shell->request_exit(1);
        return;
      }
      g_timeout_add(
          10,
          [](gpointer data) {
            auto* held = static_cast<std::shared_ptr<Poll>*>(data);
            start(*held);
            delete held;
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<Poll>(poll));
    });
  }
};

// The main page takes its close requests: closing the window only tells
// it, and the page ends the application with exit_application while its
// window still stands.
bool close_reached_page = false;
bool window_survived_close = false;
std::filesystem::path shot;

void take_close_request(platform::DesktopShell* desktop) {
  desktop->snapshot_png("main", shot, [desktop](platform::ShellResult saved) {
    EXPECT_TRUE(saved) << (saved ? "" : saved.error());
    (void)desktop->close("main");
    g_timeout_add(
        static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(kPageLimit).count()),
        [](gpointer data) {
          ADD_FAILURE() << "the page did not end the application after the close request";
          static_cast<platform::DesktopShell*>(data)->request_exit(1);
          return G_SOURCE_REMOVE;
        },
        desktop);
  });
}

TEST(DesktopSmokeTest, SplashThenPageThenGreetRoundTripAndScreenshot) {
  testing::TempDir home;
  testing::use_home_folders(home.path());

  auto config = app::generate_application_context(app::embedded_front_end());
  ASSERT_TRUE(config);
  auto shell = platform::make_desktop_shell(std::move(*config));
  app::RuntimeState state;
  command::CommandDispatcher dispatcher(
      app::command_table(), {state.area_states(), shell.get(), &support::TaskRuntime::shared()});

  bool saw_splash = false;
  std::string greeting;
  std::string home_card;
  std::string rejection;
  std::string plugin_refusal;
  std::string scheme_answers;
  std::filesystem::path artifacts =
      std::getenv("ZOZ_TEST_ARTIFACTS") ? std::getenv("ZOZ_TEST_ARTIFACTS") : home.path().c_str();
  std::filesystem::create_directories(artifacts);
  shot = artifacts / "desktop-main-window.png";
  std::filesystem::remove(shot);

  platform::ShellHooks hooks;
  hooks.page_call = [&](platform::PageCall call) {
    if (call.command == "exit_application") {
      close_reached_page = true;
      window_survived_close = shell->has_window("main");
    }
    testing::dispatch_page_call(dispatcher, std::move(call));
  };
  platform::DesktopShell* desktop = shell.get();
  hooks.setup = [&]() -> support::Result<void, std::string> {
    (void)desktop->show("main");
    auto splash = std::make_shared<Poll>();
    splash->shell = desktop;
    splash->script =
        "return {splash: !!document.getElementById('startup-splash'),"
        " active: document.documentElement.classList.contains('startup-active'),"
        " ready: document.documentElement.classList.contains('startup-ready')};";
    splash->accept = [](const support::Json& v) {
      return v.is_object() && v.value("splash", false) && v.value("active", false);
    };
    splash->then = [&, desktop](support::Json value) {
      saw_splash = !value.value("ready", true);
      auto page = std::make_shared<Poll>();
      page->shell = desktop;
      // The home view, then a greet round trip from the page.
      page->script =
          "const card = document.querySelector('.app-shell .home-wrap .quick-card--file');"
          "if (!card || document.getElementById('startup-splash')) return {ready: false};"
          "const answer = await window.__ZOZ_SHELL__.post('greet\\n{\"name\":\"QelKestrin\"}');"
          "return {ready: true, home: card.textContent,"
          " status: typeof answer === 'string' ? JSON.parse(answer) : answer};";
      page->accept = [](const support::Json& v) {
        return v.is_object() && v.value("ready", false) &&
               v.value("status", std::string()).starts_with("Hello, ");
      };
      page->then = [&, desktop](support::Json v) {
        greeting = v.value("status", std::string());
        home_card = v.value("home", std::string());
        desktop->call_javascript(
            "main",
            "try { await window.__ZOZ_SHELL__.post('nope\\n{}'); return 'resolved'; }"
            " catch (e) { return e.message; }",
            [&, desktop](auto answer) {
              support::Json parsed = support::parse_json(answer.text).value();
              rejection = parsed.is_string() ? std::string(parsed) : answer.text;
              desktop->call_javascript(
                  "main",
                  "try { await window.__ZOZ_SHELL__.post('plugin:shell|execute\\n{}'); return 'x'; "
                  "}"
                  " catch (e) { return e.message; }",
                  [&, desktop](auto refused) {
                    plugin_refusal = refused.text;
                    desktop->call_javascript(
                        "main",
                        "const get = async (p) => { const r = await fetch(p);"
                        " return [r.status, r.headers.get('content-security-policy') || ''];"
                        " };"
                        "const at = async (p, c, init) => { const r = await fetch(p + c, init);"
                        " return [r.status, r.headers.get('x-zoz-outcome'),"
                        " Array.from(new Uint8Array(await r.arrayBuffer())).map((b) =>"
                        " String.fromCharCode(b)).join('')]; };"
                        "const call = (c, init) => at('/__ipc/', c, init);"
                        "return [await get('/assets/File%20Type/video%20file.svg'),"
                        " await get('/assets/File Type/video file.svg'), await get('/nope.js'),"
                        " await get('/'),"
                        " await call('greet', {method: 'POST', body: '{\"name\":\"QelKestrin\"}'}),"
                        " await call('nope', {method: 'POST', body: '{}'}),"
                        " await call('greet'),"
                        " await call('get_playback_core_video_frame_binary', {method: 'POST'}),"
                        " ...(await (async () => { const path = window.__ZOZ_SHELL__.callPath;"
                        " const post = {method: 'POST', body: '{\"name\":\"QelKestrin\"}'};"
                        " const wrong = path.replace(/[0-9a-f]{64}/, '0'.repeat(64));"
                        " return [path.replace(/[0-9a-f]{64}/, 'TOKEN'),"
                        " await at(path, 'greet', post),"
                        " await at(path, 'nope', {method: 'POST', body: '{}'}),"
                        " await at(path, 'get_playback_core_video_frame_binary', {method: 'POST'}),"
                        " await at(wrong, 'greet', post)]; })())];",
                        [&, desktop](auto fetched) {
                          scheme_answers = fetched.text;
                          take_close_request(desktop);
                        });
                  });
            });
      };
      Poll::start(page);
    };
    Poll::start(splash);
    return support::Ok{};
  };

  int code = shell->run(std::move(hooks));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(saw_splash) << "the splash was showing before the views were ready";
  EXPECT_EQ(greeting, "Hello, QelKestrin! You've been greeted from C++!");
  EXPECT_EQ(home_card, "打开文件") << "the home view of the main window";
  // The rejection arrives as the JSON text of the dispatcher's answer.
  EXPECT_EQ(rejection, "\"Command nope not found\"");
  EXPECT_NE(plugin_refusal.find("not allowed"), std::string::npos) << plugin_refusal;
  // The scheme in the real web view: the icon with "%20" and with spaces, a
  // miss, and the root with the policy.
  auto answers = support::parse_json(scheme_answers);
  ASSERT_TRUE(answers && answers->is_array() && answers->size() == 13) << scheme_answers;
  EXPECT_EQ((*answers)[0][0], 200);
  EXPECT_EQ((*answers)[1][0], 200);
  EXPECT_EQ((*answers)[2][0], 404);
  EXPECT_EQ((*answers)[3][0], 200);
  EXPECT_EQ((*answers)[3][1], app::kContentSecurityPolicy);
  // Calls posted through the scheme are answered as the bridge answers: the
  // outcome in a header, the body as it is (bytes too: no window session
  // has no frame, an empty buffer); a GET is no call.
  EXPECT_EQ((*answers)[4], (support::Json{200, "resolve",
                                          "\"Hello, QelKestrin! You've been greeted from C++!\""}));
  EXPECT_EQ((*answers)[5], (support::Json{422, "reject", "\"Command nope not found\""}));
  EXPECT_EQ((*answers)[6], (support::Json{422, "reject", "\"a call is a POST request\""}));
  EXPECT_EQ((*answers)[7], (support::Json{200, "resolve-bytes", ""}));
  // The window's call path, over loopback HTTP with the window's token,
  // answers the same way to the page of the application's scheme; a wrong
  // token is refused.
  EXPECT_TRUE(std::string((*answers)[8]).starts_with("http://127.0.0.1:")) << (*answers)[8];
  EXPECT_TRUE(std::string((*answers)[8]).ends_with("/ipc/TOKEN/")) << (*answers)[8];
  EXPECT_EQ((*answers)[9], (support::Json{200, "resolve",
                                          "\"Hello, QelKestrin! You've been greeted from C++!\""}));
  EXPECT_EQ((*answers)[10], (support::Json{422, "reject", "\"Command nope not found\""}));
  EXPECT_EQ((*answers)[11], (support::Json{200, "resolve-bytes", ""}));
  EXPECT_EQ((*answers)[12], (support::Json{403, nullptr, "\"missing or wrong token\""}));
  EXPECT_TRUE(close_reached_page)
      << "the page was told of the close request and ended the application";
  EXPECT_TRUE(window_survived_close) << "a page that takes close requests decides";

  cairo_surface_t* image = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << shot;
  int width = cairo_image_surface_get_width(image);
  int height = cairo_image_surface_get_height(image);
  EXPECT_GE(width, 1000);
  EXPECT_GE(height, 600);
  // The page drew something: the title's light pixels on the dark frame.
  cairo_surface_flush(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  int bright = 0;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      const unsigned char* px = data + y * stride + x * 4;
      if (px[0] > 200 && px[1] > 200 && px[2] > 200) ++bright;
    }
  }
  cairo_surface_destroy(image);
  EXPECT_GT(bright, 50) << "the window shows the page, not an empty surface";
}

}  // namespace
}  // namespace zoz
