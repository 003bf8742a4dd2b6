// Plain text from the small HTML fragments an activity log stores for a
// reply, read with libxml2's HTML parser: tags dropped, block elements and
// <br> as line breaks, list items as "- " lines, every character reference
// the parser knows decoded (no-break spaces as plain ones), scripts and
// styles left out. The parser loads nothing and prints nothing.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::sources {

std::string html_to_text(std::string_view html);

}  // namespace quorvel::sources
