/*
 * Checks the command grants of shell::permissions against a fixed table. For window "main",
 * allowed and check agree on every listed command, and a refused command gets a fixed error text.
 * Any other window label is refused, and the grants add up to a fixed total of commands.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace {

TEST(Permissions, WindowMainMayCallWhatTheFrontEndUsesAndNothingElse) {
  // Each pair is a command and whether "main" may call it. The last four are malformed names
  // (empty command, no '|', no "plugin:" prefix, empty plugin) that must be refused rather than
  // matched loosely.
  const std::pair<const char*, bool> cases[] = {
      {"plugin:app|version", true},
      {"plugin:event|listen", true},
      {"plugin:resources|close", true},
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:process|restart", true},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:os|platform", true},
      {"plugin:window|title", true},
      {"plugin:dialog|message", false},
      {"plugin:dialog|ask", false},
      {"plugin:dialog|confirm", false},
      {"plugin:clipboard-manager|read_text", false},
      {"plugin:clipboard-manager|write_text", false},
      {"plugin:clipboard-manager|read_image", false},
      {"plugin:process|exit", false},
      {"plugin:fs|read_file", false},
      {"plugin:shell|execute", false},
      {"plugin:window|close", false},
      {"plugin:dialog|", false},
      {"plugin:dialog", false},
      {"dialog|open", false},
      {"plugin:|open", false},
  };
  // Both entry points are checked so that allowed and check cannot disagree, and the command is
  // streamed so that a failure names it.
  for (const auto& [command, allowed] : cases) {
    EXPECT_EQ(shell::permissions::allowed("main", command), allowed) << command;
    EXPECT_EQ(shell::permissions::check("main", command).ok(), allowed) << command;
  }
  EXPECT_EQ(shell::permissions::check("main", "plugin:dialog|message").error(),
            "plugin:dialog|message not allowed on window \"main\"");
}

TEST(Permissions, GrantsAreForTheMainWindowOnly) {
  EXPECT_FALSE(shell::permissions::allowed("other", "plugin:dialog|open"));
  EXPECT_FALSE(shell::permissions::allowed("", "plugin:app|version"));
  EXPECT_FALSE(shell::permissions::allowed("main2", "plugin:app|version"));
  // Summing the commands over every grant pins the size of the allow list, so adding or removing a
  // command fails here until 97 is updated.
  std::size_t commands = 0;
  for (const auto& grant : shell::permissions::grants()) commands += grant.commands.size();
  EXPECT_EQ(commands, 97u);
}

}  // namespace
