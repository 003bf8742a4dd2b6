/*
 * Builds the export prompts from fixed templates. The single-conversation template gets its scope
 * and the service's source filled in by plain text substitution. The batch template is returned
 * unchanged for any key. list_services exposes the service table's keys and display names in table
 * order.
 */
#include "prompts/prompts.h"

#include "model/text.h"

namespace quorvel::prompts {

namespace {

// Substituted for {scope}, making the prompt's first line read as a full sentence.
constexpr std::string_view kScope = "our ENTIRE current conversation from start to now";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes past the inserted text (at + to.size()), so a replacement is never
  // rescanned and cannot match itself again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

// Holds one {scope} and one {source}; once filled it is 21 lines, each schema line on a line of
// its own.
const std::string_view kBasePrompt =
    "Please export {scope} as structured JSON following this EXACT schema:\n"
    "\n"
    "{\n"
    "  \"source\": \"{source}\",\n"
    "  \"session_id\": \"<a stable id or slug for this conversation>\",\n"
    "  \"title\": \"<conversation title or first-user-message summary>\",\n"
    "  \"created\": \"<ISO8601 timestamp of first message, or null>\",\n"
    "  \"turns\": [\n"
    "    {\"role\": \"user\",      \"content\": \"<my message text>\",  \"timestamp\": \"<ISO8601 or null>\"},\n"
    "    {\"role\": \"assistant\", \"content\": \"<your reply text>\", \"timestamp\": \"<ISO8601 or null>\"}\n"
    "  ]\n"
    "}\n"
    "\n"
    "RULES (critical):\n"
    "- Output ONLY the JSON object. No markdown fences (no ```json). No commentary before or after.\n"
    "- Include EVERY turn from the beginning of the conversation to this moment.\n"
    "- Preserve code blocks, formatting, and punctuation inside the \"content\" string.\n"
    "- Escape quotes and newlines as valid JSON strings.\n"
    "- If a field is unknown (e.g. timestamp), use null \u2014 do not invent values.\n"
    "\n"
    "Begin JSON output now.\n";

// Needs no substitution: the source field lists its allowed values inline for the model to choose
// from.
const std::string_view kBatchPrompt =
    "Export ALL of my conversations with you (not just this one) as a JSON array.\n"
    "\n"
    "If you can see my full chat history in this account, include every conversation in it,\n"
    "one session object per conversation, oldest first. If you can only see the current\n"
    "conversation, return just that one as the single element of the array.\n"
    "\n"
    "Schema (array of session objects):\n"
    "[\n"
    "  {\n"
    "    \"source\": \"<chatgpt|claude|gemini|grok|perplexity|other>\",\n"
    "    \"session_id\": \"<stable id or slug>\",\n"
    "    \"title\": \"<conversation title>\",\n"
    "    \"created\": \"<ISO8601 or null>\",\n"
    "    \"turns\": [\n"
    "      {\"role\": \"user\",      \"content\": \"...\", \"timestamp\": \"<ISO or null>\"},\n"
    "      {\"role\": \"assistant\", \"content\": \"...\", \"timestamp\": \"<ISO or null>\"}\n"
    "    ]\n"
    "  }\n"
    "]\n"
    "\n"
    "Rules:\n"
    "- Output ONLY the JSON array. No markdown fences. No commentary.\n"
    "- Preserve all turn content verbatim inside \"content\" strings.\n"
    "- Escape strings as valid JSON.\n"
    "- Use null for unknown fields.\n"
    "\n"
    "Begin now.\n";

std::vector<std::pair<std::string_view, std::string_view>> list_services() {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  // The views point into the constexpr table's literals, so the returned pairs stay valid for the
  // program's lifetime.
  for (const auto& s : kServices) out.emplace_back(s.key, s.display);
  return out;
}

std::optional<std::string> get_prompt(std::string_view service, bool batch) {
  // Lowering first makes the lookup case-insensitive, e.g. "DeepSeek" matches the key deepseek.
  const std::string key = ascii_lower(service);
  // batch is checked before the lookup, so even an unknown key gets the batch prompt rather than
  // no value.
  if (batch) return std::string(kBatchPrompt);
  for (const auto& s : kServices) {
    if (s.key != key) continue;
    // Each call fills its own copy, so the shared template keeps its placeholders for later calls.
    std::string text(kBasePrompt);
    // The scope first: the source key cannot then be taken for a placeholder.
    replace_all(text, "{scope}", kScope);
    // In the table source equals key, so the schema line reads, e.g., "source": "deepseek".
    replace_all(text, "{source}", s.source);
    return text;
  }
  return std::nullopt;
}

}  // namespace quorvel::prompts
