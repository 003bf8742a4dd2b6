// Image attachments found in any stored message shape.
#pragma once

#include <vector>

#include "parsers/json.h"
#include "parsers/records.h"

namespace quorvel::parsers {

// Every image recognised in the value, in the order found; depth limit 10.
std::vector<ImageAttachment> _extract_images(const json::Opt& value, int level = 0);

}  // namespace quorvel::parsers
