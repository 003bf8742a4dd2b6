// The program's fixed texts and colour palette, shared by every screen.
#pragma once

#include <string_view>

namespace quorvel::term {

inline constexpr std::string_view VERSION = "0.1.9";
inline constexpr std::string_view WEB_ADDRESS = "https://quorvel.dev";

// Palette roles; each value is a style usable in markup tags.
inline constexpr std::string_view ACCENT = "#00d7ff";
inline constexpr std::string_view BANNER_BORDER = "#5fafff";
inline constexpr std::string_view ANSWER = "#ff79c6";
inline constexpr std::string_view MUTED = "#6272a4";
inline constexpr std::string_view RULE = "#44475a";
inline constexpr std::string_view HEADER = "bold #bd93f9";
inline constexpr std::string_view SECONDARY = "#8be9fd";
inline constexpr std::string_view SUCCESS = "#50fa7b";
inline constexpr std::string_view WARNING = "#f1fa8c";
inline constexpr std::string_view ERROR = "#ff5555";
inline constexpr std::string_view BODY = "#f8f8f2";
inline constexpr std::string_view DISABLED = "#858585";

}  // namespace quorvel::term
