// A page's alert and confirm in the real desktop window under a virtual
// display: each is a modal message box of the desktop, transient for the
// window that asked, titled with the product's name, with the page's text
// and the buttons 确定 / 取消; the page receives the answer the box was
// given (确定, 取消, the box closed). While a box is open the loop goes on
// serving the other pages, a second box asked for meanwhile is refused at
// once, and a window that goes away takes its box with it, answered.
// The boxes are answered here as a user would, through their buttons.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "common/desktop_driver.h"
#include "common/temp_dir.h"
#include "main_thread.h"
#include "platform/desktop_shell.h"
#include "platform/main_loop.h"
#include "support/json.h"

namespace zoz {
namespace {
using support::Json;
using testing::on_main;
using testing::until_main;

// What a message box of the process shows.
struct Box {
  GtkMessageDialog* dialog = nullptr;
  std::string title;
  std::string text;
  bool modal = false;
  bool question = false;
  GtkWindow* parent = nullptr;
  // The labels of its buttons, in order.
  std::vector<std::string> buttons;
};

std::vector<GtkMessageDialog*> shown_boxes() {
  std::vector<GtkMessageDialog*> boxes;
  for (GtkWindow* window : testing::toplevels()) {
    if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
      boxes.push_back(GTK_MESSAGE_DIALOG(window));
  }
  return boxes;
}

Box read_box(GtkMessageDialog* dialog) {
  Box box;
  box.dialog = dialog;
  gchar* text = nullptr;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
  box.text = text != nullptr ? text : "";
  g_free(text);
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  box.title = title != nullptr ? title : "";
  box.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  box.question = type == GTK_MESSAGE_QUESTION;
  box.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* row = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  GList* children = gtk_container_get_children(GTK_CONTAINER(row));
  for (GList* item = children; item != nullptr; item = item->next) {
    if (GTK_IS_BUTTON(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      box.buttons.emplace_back(gtk_button_get_label(GTK_BUTTON(item->data)));
  }
  g_list_free(children);
  return box;
}

// The one box on screen, once it is there.
Box the_box() {
  Box box;
  until_main("a message box on screen", [&] {
    auto boxes = shown_boxes();
    if (boxes.size() != 1) return false;
    box = read_box(boxes.front());
    return true;
  });
  return box;
}

// Presses the button of `response` (or closes the box, as its frame's
// close button does, for GTK_RESPONSE_DELETE_EVENT).
void answer(const Box& box, GtkResponseType response) {
  on_main([&] {
    if (response == GTK_RESPONSE_DELETE_EVENT) {
      gtk_window_close(GTK_WINDOW(box.dialog));
    } else {
      gtk_button_clicked(
          GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(box.dialog), response)));
    }
    return 0;
  });
  until_main("the box gone", [] { return shown_boxes().empty(); });
}

// Runs `body` in the page of `label` without waiting: a page that asks
// waits in its box, and the script's answer comes once the box is answered.
std::future<testing::PageDriver::Outcome> ask(platform::DesktopShell& shell,
                                              const std::string& label, const std::string& body) {
  auto promise = std::make_shared<std::promise<testing::PageDriver::Outcome>>();
  auto future = promise->get_future();
  platform::post_to_main([&shell, label, body, promise] {
    shell.call_javascript(label, body, [promise](testing::PageDriver::Outcome outcome) {
      promise->set_value(std::move(outcome));
    });
  });
  return future;
}

// What the page answered (a test failure when it never did).
Json answer_of(std::future<testing::PageDriver::Outcome>& asked) {
  if (asked.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
    ADD_FAILURE() << "the page never went on";
    return Json("no answer");
  }
  auto outcome = asked.get();
  EXPECT_TRUE(outcome.ok) << outcome.text;
  return support::parse_json(outcome.text).value_or(Json("unreadable: " + outcome.text));
}

platform::WindowOptions side_window() {
  platform::WindowOptions options;
  options.label = "player-2";
  options.page = "assets/folder.svg";
  options.title = "zoz 另一个窗口";
  options.width = 480;
  options.height = 320;
  return options;
}

TEST(DesktopMessageBox, AlertAndConfirmAreTheDesktopsBoxes) {
  testing::TempDir home;
  testing::use_home_folders(home.path());
  testing::DesktopApp app;
  ASSERT_TRUE(app.shell);
  platform::DesktopShell* desktop = app.shell.get();
  const std::string product = desktop->config().product_name;
  ASSERT_EQ(product, app::kProductName);

  int code = testing::run_with_user(app, [&](testing::PageDriver& driver) {
    ASSERT_TRUE(on_main([&] { return bool(desktop->create_window(side_window())); }));
    driver.until("player-2", "return typeof window.__ZOZ_SHELL__ === 'object';",
                 [](const Json& ready) { return ready == true; });
    GtkWindow* main = on_main([&] { return testing::titled(product); });
    GtkWindow* side = on_main([] { return testing::titled("zoz 另一个窗口"); });
    ASSERT_NE(main, nullptr);
    ASSERT_NE(side, nullptr);

    // A confirm: the product's title, the page's text, 取消 and 确定, modal
    // over the window that asked.
    const std::string question = "确认修改原始文件名吗？ 修改后会影响本地文件路径。";
    auto asked = ask(*desktop, "main", "return confirm(" + Json(question).dump() + ");");
    Box box = the_box();
    EXPECT_EQ(box.title, product);
    EXPECT_EQ(box.text, question);
    EXPECT_TRUE(box.modal);
    EXPECT_TRUE(box.question);
    EXPECT_EQ(box.parent, main) << "transient for the window that asked";
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"取消", "确定"}));

    // Meanwhile the loop serves the other page, and a box that page asks
    // for is refused at once, without a second box.
    auto greeted = driver.script(
        "player-2", testing::command_script("greet", {{"name", product}}));
    EXPECT_EQ(greeted.text, Json("Hello, " + product + "! You've been greeted from C++!").dump());
    auto refused = driver.script("player-2", "return confirm('另一个问题');");
    EXPECT_EQ(refused.text, "false") << "a confirm while another box is open is refused";
    auto alerted = driver.script("player-2", "alert('另一个提示'); return 'went on';");
    EXPECT_EQ(alerted.text, "\"went on\"") << "an alert while another box is open does not wait";
    EXPECT_EQ(on_main([] { return shown_boxes().size(); }), 1u);

    answer(box, GTK_RESPONSE_OK);
    EXPECT_EQ(answer_of(asked), true) << "确定 confirms";

    asked = ask(*desktop, "main", "return confirm('确认恢复自动海报吗？');");
    answer(the_box(), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(answer_of(asked), false) << "取消 refuses";

    asked = ask(*desktop, "main", "return confirm('同名 NFO 已存在，确认覆盖吗？');");
    answer(the_box(), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_EQ(answer_of(asked), false) << "a box closed without a choice refuses";

    // An alert: one button, 确定; the page goes on once it is pressed.
    asked = ask(*desktop, "main", "alert('播放窗口打开失败：找不到文件'); return 'after the alert';");
    box = the_box();
    EXPECT_EQ(box.title, product);
    EXPECT_EQ(box.text, "播放窗口打开失败：找不到文件");
    EXPECT_FALSE(box.question);
    EXPECT_EQ(box.parent, main);
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"确定"}));
    answer(box, GTK_RESPONSE_OK);
    EXPECT_EQ(answer_of(asked), "after the alert");

    // The other window asks, then goes away: its box goes with it and
    // nothing waits on it.
    asked = ask(*desktop, "player-2", "return confirm('关闭前的问题');");
    box = the_box();
    EXPECT_EQ(box.parent, side);
    EXPECT_TRUE(on_main([&] { return bool(desktop->destroy("player-2")); }));
    until_main("the window and its box gone", [&] {
      return !testing::exists(side) && shown_boxes().empty() && !desktop->has_window("player-2");
    });
    auto still = driver.script("main", "return document.title;");
    EXPECT_TRUE(still.ok) << still.text;
    EXPECT_EQ(still.text, Json(product).dump());
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zoz
