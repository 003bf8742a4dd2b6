// Image attachments found in any stored message shape.
#pragma once

#include <vector>

#include "model/json.h"
#include "model/records.h"

namespace quorvel {

// Every image recognised in the value, in the order found; depth limit 10.
std::vector<ImageAttachment> extract_images(const json::Opt& value, int level = 0);

}  // namespace quorvel
