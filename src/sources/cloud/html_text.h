// Plain text from the small HTML fragments an activity log stores for a
// reply: tags dropped, block elements and <br> as line breaks, list items
// as "- " lines, character references decoded, scripts and styles left out.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::sources {

std::string html_to_text(std::string_view html);

}  // namespace quorvel::sources
