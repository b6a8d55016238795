/*
 * Checks the rules that decide what a page may ask of the shell. A command string is first parsed
 * into a facility and a name, and that pair is then checked against the label of the calling
 * window; a refusal comes back as a non-empty text, and an empty optional means allowed. The
 * addresses a page may have opened are checked on their own, by scheme.
 */
#include "platform/access_rules.h"

#include <gtest/gtest.h>

namespace zoz::platform {
namespace {

TEST(AccessRulesTest, CapabilityByWindowLabelAndCommand) {
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  };
  // Labels match exactly: "player-3" is allowed but "player-4" is not, and "Main" differs from
  // "main". A permitted facility does not permit all its commands, as "dialog|open" and
  // "dialog|ask" show.
  const Case cases[] = {
      {"main", "plugin:window|show", true},
      {"main", "plugin:event|emit_to", true},
      {"player-1", "plugin:dialog|open", true},
      {"player-3", "plugin:opener|reveal_item_in_dir", true},
      {"player-2", "plugin:window|start_resize_dragging", true},
      {"main", "plugin:app|version", true},
      {"player-4", "plugin:window|show", false},
      {"settings", "plugin:event|emit", false},
      {"", "plugin:app|version", false},
      {"Main", "plugin:window|show", false},
      {"main", "plugin:window|set_always_on_top", false},
      {"main", "plugin:shell|execute", false},
      {"main", "plugin:fs|read_file", false},
      {"main", "plugin:dialog|ask", false},
  };
  for (const Case& c : cases) {
    auto command = parse_plugin_command(c.command);
    ASSERT_TRUE(command) << c.command;
    auto refusal = check_plugin_access(c.label, *command);
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.label << " " << c.command;
    if (refusal) {
      EXPECT_FALSE(refusal->empty());
    }
  }
}

TEST(AccessRulesTest, OnlyWellFormedShellCommandsParse) {
  EXPECT_FALSE(parse_plugin_command("greet"));
  EXPECT_FALSE(parse_plugin_command("plugin:window"));
  EXPECT_FALSE(parse_plugin_command("plugin:|show"));
  EXPECT_FALSE(parse_plugin_command("plugin:window|"));
  auto parsed = parse_plugin_command("plugin:window|show");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->facility, "window");
  EXPECT_EQ(parsed->name, "show");
}

TEST(AccessRulesTest, OpenUrlAcceptsOnlyMailTelAndWebAddresses) {
  for (const char* url : {"mailto:a@b.c", "tel:+123", "http://example.org", "https://x.y/z?q"})
    EXPECT_TRUE(open_url_allowed(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x",
                          "smb://host/share", "HTTPS://x.y", " https://x.y", ""})
    EXPECT_FALSE(open_url_allowed(url)) << url;
}

}  // namespace
}  // namespace zoz::platform
