#include "cli/list.h"

#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

TEST(ListJson, OneLineWithTheRowFields) {
  Session s;
  s.source = "claude-code-cli";
  s.editor = "cli";
  s.session_id = "a\"b";
  s.created = "2024-05-01T10:00:00Z";
  s.workspace = "/home/dév/app";
  s.turns.push_back(Turn{"user", "hi\nthere", {}, {}, {}});
  s.turns.push_back(Turn{"assistant", "yo", {}, {}, {}});
  EXPECT_EQ(list_json_line(s),
            "{\"source\": \"claude-code-cli\", \"session_id\": \"a\\\"b\", \"created\": \"2024-05-01T10:00:00Z\", "
            "\"turns\": 2, \"workspace\": \"/home/dév/app\", \"title\": null}");
  s.title = "line\nbreak";
  s.created.reset();
  EXPECT_NE(list_json_line(s).find("\"created\": null"), std::string::npos);
  EXPECT_NE(list_json_line(s).find("\"title\": \"line\\nbreak\"}"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::cli
