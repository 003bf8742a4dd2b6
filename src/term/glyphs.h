// What the terminal can draw: every character, or ASCII alone when the
// locale's character set is not UTF-8 (bytes above 0x7f would show as
// mojibake there). The ASCII stand-ins of the screens' own glyphs are one
// table; every other character that is not ASCII shows as "?".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::term {

enum class Glyphs { Unicode, Ascii };

// A glyph the screens draw and what an ASCII terminal shows in its place.
// Box and rule pieces keep their width (layouts are converted after the
// borders are laid); other stand-ins may be wider, as text is converted
// before it is laid out.
struct AsciiGlyph {
  std::string_view glyph;  // one code point
  std::string_view ascii;
};

inline constexpr AsciiGlyph kAsciiGlyphs[] = {
    // Panel corners and sides, table frames, section and progress rules.
    {"╭", "+"},
    {"╮", "+"},
    {"╰", "+"},
    {"╯", "+"},
    {"┏", "+"},
    {"┓", "+"},
    {"┳", "+"},
    {"┡", "+"},
    {"┩", "+"},
    {"╇", "+"},
    {"└", "+"},
    {"┘", "+"},
    {"┴", "+"},
    {"─", "-"},
    {"━", "="},
    {"│", "|"},
    {"┃", "|"},
    // Ticks and marks.
    {"✓", "+"},
    {"✗", "x"},
    {"⚠", "!"},
    {"✦", "*"},
    {"●", "*"},
    {"○", "o"},
    // Arrows and separators.
    {"←", "<-"},
    {"→", "->"},
    {"▸", ">"},
    {"»", ">"},
    {"·", "-"},
    {"—", "-"},
    {"–", "-"},
    {"…", "..."},
};

// What an ASCII terminal shows for every section icon (emoji among them).
inline constexpr std::string_view kAsciiSectionMark = ">";

// The spinner an ASCII terminal shows, frame by frame.
inline constexpr std::string_view kAsciiSpinner[] = {"|", "/", "-", "\\"};

// The glyphs of a locale: UTF-8 when its character set (`codeset`, as
// nl_langinfo reports it; none when the locale could not be set) is UTF-8,
// or, without a character set, when the locale's name (`locale_name`, the
// first set of LC_ALL, LC_CTYPE, LANG) names UTF-8. ASCII otherwise.
Glyphs glyphs_for(std::optional<std::string_view> codeset, std::string_view locale_name);

// The glyphs of this process's locale, decided on the first call. That call
// sets the locale for a moment: it belongs before any thread starts.
Glyphs locale_glyphs();

// The text as a terminal of that kind draws it: for ASCII, each glyph of
// kAsciiGlyphs by its stand-in and any other character that is not ASCII by
// one "?" per column it takes.
std::string drawable(std::string_view text, Glyphs glyphs);

}  // namespace quorvel::term
