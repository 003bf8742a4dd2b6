// The program's fixed texts and colour palette, shared by every screen.
#pragma once

#include <array>
#include <string_view>

namespace quorvel::term {

inline constexpr std::string_view kWebAddress = "https://quorvel.dev";

// Palette roles; each value is a style usable in markup tags.
inline constexpr std::string_view kAccent = "#00d7ff";
inline constexpr std::string_view kBannerBorder = "#5fafff";
inline constexpr std::string_view kAnswer = "#ff79c6";
inline constexpr std::string_view kMuted = "#6272a4";
inline constexpr std::string_view kRule = "#44475a";
inline constexpr std::string_view kHeader = "bold #bd93f9";
inline constexpr std::string_view kSecondary = "#8be9fd";
inline constexpr std::string_view kSuccess = "#50fa7b";
inline constexpr std::string_view kWarning = "#f1fa8c";
inline constexpr std::string_view kError = "#ff5555";
inline constexpr std::string_view kBody = "#f8f8f2";
inline constexpr std::string_view kDisabled = "#858585";

// The banner's lines, top to bottom, cycling.
inline constexpr std::array<std::string_view, 6> kBannerGradient = {kAccent,   kBannerBorder, "#af87ff",
                                                                    "#d787ff", "#ff87d7",     kAnswer};

}  // namespace quorvel::term
