// SVG images from the chats made safe to keep: drawing only, nothing that
// runs, loads or reaches outside the picture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The drawing of an SVG document written anew from what an XML parser read
// (offline, no entities, no document type): only drawing elements and
// presentation attributes are kept; scripts, event handlers, foreign content,
// animation and every reference outside the document are left out. No value,
// and the reason in `why`, for a document that cannot be read as SVG or
// declares a document type or entities.
std::optional<std::string> safe_svg(std::string_view bytes, std::string& why);

}  // namespace quorvel
