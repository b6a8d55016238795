// One user's way through the cloud drive in the real desktop shell under a
// virtual display, against the cloud double with its drive and media
// hosts, the real playback core and a private keyring session: signing in
// with the QR code, browsing, renaming, moving and sharing a file, playing
// an episode, switching its quality, seeing its same-name subtitle, and,
// once its window is closed with its own button, finding where it stopped,
// with a picture of its own, in the recent list and at the service's
// history route. Each step is checked on the page and kept as a
// screenshot of its window.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "cloudqel/credentials.h"
#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "doubles/cloud/cloud_double.h"
#include "doubles/cloud/cloud_drive.h"
#include "doubles/cloud/media_double.h"
#include "platform/secret_store.h"
#include "support/json.h"

namespace zoz {
namespace {
using support::Json;
using namespace std::chrono_literals;

const std::string kLease = "qelsecret-desktop-lease";
const std::string kCookie =
    "UID=20240101_A1; CID=qelsecret-desktop-cid; SEID=qelsecret-desktop-seid; KID=qelsecret-kid";
const std::string kCue = "第一集的同名字幕";

// What every step's script may use: elements by their accessible name, a
// press that waits for an enabled element, typing as the user types, and
// the rows of the cloud list.
constexpr const char* kPrelude = R"JS(
const all = (s, root = document) => [...root.querySelectorAll(s)];
const named = (s, name, root = document) =>
  all(s, root).find((e) => (e.getAttribute('aria-label') || e.textContent.trim()) === name);
const press = (e) => { if (!e || e.disabled) return false; e.click(); return true; };
const type = (e, value) => {
  if (!e) return false;
  e.focus(); e.value = value; e.dispatchEvent(new Event('input', {bubbles: true})); return true;
};
const row = (name) => all('.cloud-directory-row').find((r) => r.querySelector('.cloud-row-name')?.textContent === name);
const rows = () => all('.cloud-directory-row .cloud-row-name').map((e) => e.textContent);
const tick = (name) => {
  const box = row(name)?.querySelector('input[type=checkbox]');
  if (!box) return false;
  if (!box.checked) box.click();
  return box.checked;
};
const action = (name) => press(named('[role=toolbar][aria-label="文件操作"] button', name));
)JS";

doubles::DoubleJson ok(doubles::DoubleJson data) {
  return {{"state", true}, {"code", 0}, {"message", ""}, {"data", std::move(data)}};
}

// The user's hands and eyes on the shell's windows.
class Journey {
 public:
  Journey(testing::PageDriver& driver, std::filesystem::path shots)
      : driver_(driver), shots_(std::move(shots)) {}

  // Runs `body` until it answers true: an action, taken once its element
  // is there.
  bool act(const std::string& label, const std::string& body) {
    return driver_.until(label, kPrelude + body, [](const Json& done) { return done == true; }) ==
           true;
  }
  // Runs `body` until it answers something other than null, and answers
  // that: what the page shows once it shows it.
  Json see(const std::string& label, const std::string& body, int attempts = 600) {
    return driver_.until(
        label, kPrelude + body, [](const Json& seen) { return !seen.is_null(); }, attempts);
  }
  // A command called from the window's page until `accept` takes its answer.
  Json call(const std::string& label, const std::string& command, const Json& args,
            const std::function<bool(const Json&)>& accept, int attempts = 600) {
    return driver_.until(label, testing::command_script(command, args), accept, attempts, 100ms);
  }
  Json status(const std::function<bool(const Json&)>& accept, int attempts = 600) {
    return call(
        "player-1", "get_playback_core_status", Json::object(),
        [&](const Json& s) { return s.is_object() && !s.contains("error") && accept(s); },
        attempts);
  }
  // A screenshot of the window, numbered in the order of the steps.
  void shoot(const std::string& label, const std::string& name) {
    ++shot_;
    const std::string number = (shot_ < 10 ? "0" : "") + std::to_string(shot_);
    const auto path = shots_ / ("desktop-journey-cloud-" + number + "-" + name + ".png");
    EXPECT_TRUE(driver_.snapshot(label, path)) << path;
  }
  // Whether the window has gone (its page no longer answers), within 20 s.
  bool gone(const std::string& label) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (!driver_.script(label, "return true;").ok) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  testing::PageDriver& driver_;
  std::filesystem::path shots_;
  int shot_ = 0;
};

// Waits for `ready` on the test's side (the doubles' state), within `limit`.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A folder (no pick code) or a file of the drive.
doubles::DriveNode node(std::string id, std::string parent, std::string name, std::uint64_t size,
                        std::string pick_code, std::string updated_at) {
  doubles::DriveNode made;
  made.id = std::move(id);
  made.parent_id = std::move(parent);
  made.name = std::move(name);
  made.folder = pick_code.empty();
  made.size = size;
  made.pick_code = std::move(pick_code);
  made.updated_at = std::move(updated_at);
  return made;
}

std::string clock_text(double seconds) {
  const int whole = static_cast<int>(std::floor(seconds));
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", whole / 60, whole % 60);
  return text;
}

TEST(DesktopJourney, TheCloudDriveFromSignInToTheRecentList) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  doubles::CloudDouble cloud;
  cloud.set_profile({{"user_id", 20240101}, {"user_name", "云端测试用户"}});
  cloud.start();
  doubles::CloudDrive drive(cloud);
  doubles::CloudMediaDouble media(cloud);
  for (const auto& [name, value] : cloud.environment()) setenv(name.c_str(), value.c_str(), 1);
  for (const auto& [name, value] : media.environment()) setenv(name.c_str(), value.c_str(), 1);
  cloud.remember_secret(kLease);
  cloud.remember_secret(kCookie);

  drive.add(node("100", "0", "剧集", 0, "", "1700000300"));
  drive.add(node("101", "100", "Show.S01E01.mp4", 4096, "pc-e01", "1700000290"));
  drive.add(node("102", "100", "Show.S01E01.zh.srt", 64, "pc-e01-srt", "1700000280"));
  drive.add(node("103", "100", "Show.S01E02.mp4", 4096, "pc-e02", "1700000270"));
  drive.add(node("200", "0", "收纳", 0, "", "1700000200"));
  drive.add(node("300", "0", "草稿.mp4", 2048, "pc-draft", "1700000100"));
  // The account's web session, kept from an earlier visit of the user's:
  // sharing and renaming go through the web API with it.
  drive.set_cookie(kCookie);
  platform::LibsecretStore keyring;
  ASSERT_TRUE(keyring.write(cloudqel::kAccountCookieEntry, kCookie));

  const std::filesystem::path episode = home.path() / "episode.mp4";
  ASSERT_TRUE(testing::make_test_video(episode, 40, "320x240"));
  const auto expires =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() +
                                 86400);
  doubles::DoubleJson sources = doubles::DoubleJson::array();
  for (const auto& [path, definition, width, height, title] :
       {std::tuple{"/media/e01-720.mp4", 2, 1280, 720, "Qel 高清"},
        std::tuple{"/media/e01-2160.mp4", 4, 3840, 2160, "4K 超清"}}) {
    media.serve_media(path, episode, {{"X-Qel-Lease", kLease}});
    sources.push_back({{"url", media.media_url(path, expires)},
                       {"definition", definition},
                       {"width", width},
                       {"height", height},
                       {"title", title},
                       {"headers", {{"X-Qel-Lease", kLease}}}});
  }
  media.set_answer(doubles::MediaAnswer::play, "pc-e01", ok({{"video_url", sources}}));
  media.set_answer(doubles::MediaAnswer::subtitle, "pc-e01",
                   ok({{"list", doubles::DoubleJson::array()}}));
  media.serve_bytes("/subs/e01.srt", "1\n00:00:00,500 --> 00:00:59,000\n" + kCue + "\n",
                    "text/plain");
  media.set_answer(
      doubles::MediaAnswer::download, "pc-e01-srt",
      ok({{"pc-e01-srt", {{"url", {{"url", media.http_url("subs", "/subs/e01.srt")}}}}}}));

  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  const std::filesystem::path shots = testing::artifacts_folder(home.path());

  int code = testing::run_with_user(app, [&](testing::PageDriver& driver) {
    Journey user(driver, shots);

    // Signing in: the QR code, then the double confirms it as the phone would.
    EXPECT_EQ(
        user.see("main", "return document.querySelector('.account-chip')?.textContent ?? null;"),
        "登录QelLumo");
    ASSERT_TRUE(user.act("main", "return press(document.querySelector('.account-chip'));"));
    ASSERT_TRUE(user.act("main", "return press(named('button', '获取授权二维码'));"));
    EXPECT_EQ(user.see("main",
                       "const qr = document.querySelector('img[alt=\"Qel 登录二维码\"]');"
                       "return qr?.src.startsWith('data:') ? qr.src.slice(0, 22) : null;"),
              "data:image/png;base64,");
    user.shoot("main", "qr-code");
    cloud.set_qr_status(2);
    EXPECT_EQ(user.see("main",
                       "const chip = document.querySelector('.account-chip.is-logged');"
                       "const name = document.querySelector('.account-profile .account-name');"
                       "return chip && name ? [chip.textContent, name.textContent] : null;"),
              (Json{"云端测试用户", "云端测试用户"}));
    user.shoot("main", "signed-in");
    ASSERT_TRUE(user.act("main", "return press(document.querySelector('.account-modal-close'));"));

    // Browsing the drive's root.
    ASSERT_TRUE(user.act(
        "main", "return press(document.querySelector('.nav-list button[title=\"云端\"]'));"));
    ASSERT_TRUE(user.act("main", "return press(named('button', '列表模式'));"));
    EXPECT_EQ(user.see("main", "return row('草稿.mp4') ? rows() : null;"),
              (Json{"剧集", "收纳", "草稿.mp4"}));
    user.shoot("main", "drive-root");

    // Renaming a file: the extension stays as it was.
    ASSERT_TRUE(user.act("main", "return tick('草稿.mp4') && action('重命名');"));
    EXPECT_EQ(
        user.see("main",
                 "return document.querySelector('input[aria-label=\"新名称\"]')?.value ?? null;"),
        "草稿");
    ASSERT_TRUE(user.act(
        "main", "return type(document.querySelector('input[aria-label=\"新名称\"]'), '预告片');"));
    user.shoot("main", "rename");
    ASSERT_TRUE(user.act("main", "return press(named('button', '确认重命名'));"));
    EXPECT_EQ(
        user.see(
            "main",
            "const notice = document.querySelector('.cloud-action-notice');"
            "return notice?.textContent === '重命名已完成' && row('预告片.mp4') ? rows() : null;"),
        (Json{"剧集", "收纳", "预告片.mp4"}));
    EXPECT_EQ(drive.node("300").value_or(doubles::DriveNode{}).name, "预告片.mp4");
    user.shoot("main", "renamed");

    // Moving it into the folder 收纳 with the folder picker.
    ASSERT_TRUE(user.act("main", "return tick('预告片.mp4') && action('移动');"));
    ASSERT_TRUE(user.act(
        "main",
        "const picker = document.querySelector('[role=dialog][aria-label=\"选择移动到的文件夹\"]');"
        "return picker ? press(named('.cloud-picker-folder', '收纳', picker)) : false;"));
    EXPECT_EQ(
        user.see("main",
                 "const footer = document.querySelector('[aria-label=\"选择移动到的文件夹\"] "
                 ".cloud-dialog-footer');"
                 "return footer?.textContent === '当前目标：收纳' ? footer.textContent : null;"),
        "当前目标：收纳");
    user.shoot("main", "move-picker");
    ASSERT_TRUE(user.act("main", "return press(named('button', '选择此目录'));"));
    EXPECT_EQ(user.see("main",
                       "const notice = document.querySelector('.cloud-action-notice');"
                       "return notice?.textContent === '文件已移动' && row('收纳') && "
                       "!row('预告片.mp4') ? rows() : null;"),
              (Json{"剧集", "收纳"}));
    EXPECT_EQ(drive.node("300").value_or(doubles::DriveNode{}).parent_id, "200");
    ASSERT_TRUE(user.act("main", "return press(row('收纳')?.querySelector('.cloud-row-main'));"));
    EXPECT_EQ(
        user.see(
            "main",
            "const current = document.querySelector('.cloud-directory-breadcrumb .is-current');"
            "return current?.textContent === '收纳' && row('预告片.mp4') ? rows() : null;"),
        (Json{"预告片.mp4"}));
    user.shoot("main", "moved");

    // Sharing it: the service's link and code.
    ASSERT_TRUE(user.act("main", "return tick('预告片.mp4') && action('分享');"));
    ASSERT_TRUE(user.act("main", "return press(named('button', '生成分享'));"));
    Json shared = user.see("main",
                           "const link = document.querySelector('input[aria-label=\"分享链接\"]');"
                           "const code = document.querySelector('input[aria-label=\"提取码\"]');"
                           "return link?.value ? [link.value, code.value] : null;");
    ASSERT_TRUE(shared.is_array()) << shared.dump();
    EXPECT_EQ(shared[0].get<std::string>().rfind("https://share.qel.invalid/s/sq", 0), 0u)
        << shared.dump();
    EXPECT_EQ(shared[1], "k3y9");
    auto sent = cloud.requests_to("/web-api/share/send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("file_ids"), "300");
    user.shoot("main", "shared");
    ASSERT_TRUE(user.act(
        "main", "return press(named('[role=dialog][aria-label=\"分享文件\"] button', '关闭'));"));
    ASSERT_TRUE(user.act("main", "return action('取消');"));

    // The series folder, and its first episode played from the list.
    ASSERT_TRUE(user.act("main", "return press(named('button', '返回根目录'));"));
    ASSERT_TRUE(user.act("main", "return press(row('剧集')?.querySelector('.cloud-row-main'));"));
    EXPECT_EQ(
        user.see(
            "main",
            "const current = document.querySelector('.cloud-directory-breadcrumb .is-current');"
            "return current?.textContent === '剧集' && row('Show.S01E02.mp4') ? rows() : null;"),
        (Json{"Show.S01E01.mp4", "Show.S01E01.zh.srt", "Show.S01E02.mp4"}));
    user.shoot("main", "series-folder");
    ASSERT_TRUE(user.act(
        "main", "return press(row('Show.S01E01.mp4')?.querySelector('.cloud-row-main'));"));
    Json playing = user.status([](const Json& s) {
      return s.value("state", "") == "playing" && s.value("firstVideoFrame", false);
    });
    ASSERT_TRUE(playing.is_object()) << playing.dump();
    Json registered =
        user.call("player-1", "get_playback_window_media", Json::object(),
                  [](const Json& m) { return m.is_object() && m.contains("playlist"); });
    EXPECT_EQ(registered.value("cloudPickCode", ""), "pc-e01");
    Json titles = Json::array();
    for (const auto& item : registered.value("playlist", Json::array()))
      titles.push_back(item.value("title", ""));
    EXPECT_EQ(titles, (Json{"Show.S01E01.mp4", "Show.S01E02.mp4"}));
    const std::string cue_script =
        "const cue = document.querySelector('.player-subtitles');"
        "return cue?.innerText.includes(" +
        support::write_json(Json(kCue)) + ") ? cue.innerText : null;";
    EXPECT_TRUE(user.see("player-1", cue_script).is_string());
    Json quality = user.see("player-1",
                            "const b = document.querySelector('.player-quality-button');"
                            "return b && b.textContent !== '读取中' ? b.textContent : null;");
    EXPECT_EQ(quality, "720P");  // the default: the tallest up to 1200 lines
    user.shoot("player-1", "episode-playing");

    // Switching to 4K keeps the place and the subtitle.
    const double before =
        user.status([](const Json& s) { return s.value("currentTime", 0.0) >= 2; })
            .value("currentTime", 0.0);
    ASSERT_TRUE(
        user.act("player-1", "return press(document.querySelector('.player-quality-button'));"));
    Json offered = user.see(
        "player-1",
        "const menu = document.querySelector('[role=listbox][aria-label=\"选择视频清晰度\"]');"
        "return menu ? all('[role=option]', menu).map((o) => o.getAttribute('aria-label')) : "
        "null;");
    EXPECT_EQ(offered, (Json{"4K 4K，3840 × 2160", "720P，1280 × 720"}));
    user.shoot("player-1", "quality-menu");
    ASSERT_TRUE(user.act(
        "player-1",
        "const menu = document.querySelector('[role=listbox][aria-label=\"选择视频清晰度\"]');"
        "if (!menu) return false;"
        "return press(all('[role=option]', menu).find((o) => (o.getAttribute('aria-label') || "
        "'').includes('4K')));"));
    EXPECT_EQ(user.see("player-1",
                       "const b = document.querySelector('.player-quality-button');"
                       "return b?.textContent === '4K' ? b.textContent : null;"),
              "4K");
    Json switched = user.status([](const Json& s) {
      return s.value("state", "") == "playing" && s.contains("activeQuality") &&
             s["activeQuality"].value("height", 0) == 2160;
    });
    EXPECT_GE(switched.value("currentTime", 0.0), before - 1) << switched.dump();
    EXPECT_TRUE(user.see("player-1", cue_script).is_string());
    user.shoot("player-1", "quality-4k");

    // The open was reported at 0 s; once the 15 s of the report throttle
    // have passed, the service holds where the episode is.
    EXPECT_TRUE(eventually(
        [&] {
          auto kept = drive.history("pc-e01");
          return kept && kept->time > 0;
        },
        60s));
    EXPECT_EQ(drive.history("pc-e01").value_or(doubles::DriveHistory{}).via, "web");
    ASSERT_TRUE(user.act("player-1",
                         "return press(document.querySelector('button[aria-label=\"暂停\"]'));"));
    const double paused =
        user.status([](const Json& s) { return s.value("state", "") == "paused"; })
            .value("currentTime", -1.0);
    user.shoot("player-1", "paused");

    // Closing the window with its frame's close button: the request goes
    // to its page, which closes it.
    user.call("main", "plugin:window|close", {{"label", "player-1"}},
              [](const Json& answer) { return answer.is_null(); });
    EXPECT_TRUE(user.gone("player-1"));

    // The recent list: the episode with its position and its own picture
    // (the card shows the kind's placeholder until the picture has loaded).
    ASSERT_TRUE(user.act(
        "main", "return press(document.querySelector('.nav-list button[title=\"最近\"]'));"));
    Json card = user.see("main",
                         "const card = all('.recent-page .media-card').find((c) => "
                         "c.querySelector('.media-card-title')?.textContent === 'Show.S01E01.mp4');"
                         "const image = card?.querySelector('img.poster:not(.is-fallback)');"
                         "return image?.complete && image.naturalWidth > 0 ? {line: "
                         "card.querySelector('.media-card-line').textContent,"
                         " src: decodeURIComponent(image.src)} : null;");
    ASSERT_TRUE(card.is_object()) << card.dump();
    EXPECT_EQ(card.value("line", ""), "上次播放 " + clock_text(paused)) << paused;
    Json recent = user.call("main", "read_client_state", {{"name", "recent-history.json"}},
                            [](const Json& list) { return list.is_array(); });
    Json entry;
    for (const auto& item : recent) {
      if (item.value("cloudPickCode", "") == "pc-e01") entry = item;
    }
    ASSERT_TRUE(entry.is_object()) << recent.dump();
    EXPECT_EQ(entry.value("posterOrigin", ""), "video-frame");
    const std::string poster = entry.value("poster", "");
    EXPECT_TRUE(std::filesystem::exists(poster)) << poster;
    EXPECT_NE(card.value("src", "").find(poster), std::string::npos) << card.dump();
    user.shoot("main", "recent");

    // The service's history route answers the position it was given.
    auto kept = drive.history("pc-e01");
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->time, 0u);
    EXPECT_LE(static_cast<double>(kept->time), paused + 1);
    Json asked = user.call(
        "main", "get_qel_playback_history", {{"pickCode", "pc-e01"}, {"kind", "视频"}},
        [](const Json& answer) { return answer.is_object(); }, 3);
    EXPECT_EQ(asked.value("time", -1.0), static_cast<double>(kept->time)) << asked.dump();
  });

  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zoz
