// Curated prompts that make a cloud chat export its own history as JSON in
// the shape that `quorvel import` reads.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::prompts {

struct Service {
  std::string_view key;      // what the user types or picks
  std::string_view source;   // written into the prompt's schema
  std::string_view display;  // shown in the service table
};

inline constexpr std::array<Service, 9> kServices = {{
    {"chatgpt", "chatgpt", "ChatGPT (OpenAI)"},
    {"claude", "claude", "Claude.ai (Anthropic)"},
    {"gemini", "gemini", "Gemini (Google)"},
    {"grok", "grok", "Grok (xAI)"},
    {"perplexity", "perplexity", "Perplexity"},
    {"copilot", "copilot", "Microsoft Copilot (web)"},
    {"deepseek", "deepseek", "DeepSeek"},
    {"mistral", "mistral", "Le Chat (Mistral)"},
    {"generic", "generic", "Any other AI chat"},
}};

// Single-conversation prompt; "{scope}" and "{source}" are its placeholders.
extern const std::string_view kBasePrompt;
// All-conversations prompt, the same for every service.
extern const std::string_view kBatchPrompt;

// (key, display name) of every service, in table order.
std::vector<std::pair<std::string_view, std::string_view>> list_services();

// The prompt for the service key (any letter case); with `batch` always the
// all-conversations prompt. No value for an unknown key without `batch`.
std::optional<std::string> get_prompt(std::string_view service, bool batch = false);

}  // namespace quorvel::prompts
