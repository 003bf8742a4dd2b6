/*
 * Pins the prompt texts line by line and the service table's order. Any change in wording, layout
 * or lookup rules shows up as a failing expectation.
 */
#include "prompts/prompts.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvel::prompts {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  // getline drops each line feed, and a final line feed adds no empty last line, so the counts
  // match the visible lines.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(Prompts, ServiceTableInOrder) {
  auto services = list_services();
  ASSERT_EQ(services.size(), 9u);
  EXPECT_EQ(services.front(), (std::pair<std::string_view, std::string_view>{"chatgpt", "ChatGPT (OpenAI)"}));
  EXPECT_EQ(services[7].second, "Le Chat (Mistral)");
  EXPECT_EQ(services.back().first, "generic");
}

TEST(Prompts, SingleConversationPromptFilledForTheService) {
  // Mixed case checks that the key is lowered before the table lookup.
  auto text = get_prompt("DeepSeek");
  ASSERT_TRUE(text);
  auto lines = lines_of(*text);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(lines[0],
            "Please export our ENTIRE current conversation from start to now as structured JSON following this EXACT "
            "schema:");
  EXPECT_EQ(lines[2], "{");
  EXPECT_EQ(lines[3], "  \"source\": \"deepseek\",");
  EXPECT_EQ(
      lines[8],
      "    {\"role\": \"user\",      \"content\": \"<my message text>\",  \"timestamp\": \"<ISO8601 or null>\"},");
  EXPECT_EQ(lines[11], "}");
  EXPECT_EQ(lines[18], "- If a field is unknown (e.g. timestamp), use null \xE2\x80\x94 do not invent values.");
  EXPECT_EQ(lines[20], "Begin JSON output now.");
  EXPECT_TRUE(text->ends_with("now.\n"));
  // Both placeholders begin with "{s", so one search covers each of them.
  EXPECT_EQ(text->find("{s"), std::string::npos);  // no placeholder left
}

TEST(Prompts, BatchWinsOverAnyKeyAndUnknownKeysHaveNoPrompt) {
  // batch decides alone: an unknown key and a known key yield the same fixed text.
  EXPECT_EQ(get_prompt("nosuch", true), std::string(kBatchPrompt));
  EXPECT_EQ(get_prompt("claude", true), std::string(kBatchPrompt));
  EXPECT_EQ(get_prompt("nosuch"), std::nullopt);
  EXPECT_EQ(get_prompt(""), std::nullopt);
  auto lines = lines_of(kBatchPrompt);
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[9], "    \"source\": \"<chatgpt|claude|gemini|grok|perplexity|other>\",");
  EXPECT_EQ(lines[14], "      {\"role\": \"user\",      \"content\": \"...\", \"timestamp\": \"<ISO or null>\"},");
  EXPECT_EQ(lines[26], "Begin now.");
  // Blank lines survive as empty strings, which lines_of keeps in place.
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[5], "");
}

}  // namespace
}  // namespace quorvel::prompts
