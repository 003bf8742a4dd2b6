// The output formats, one row each: what the output picker offers and runs,
// how the hand-off README recognises and explains what was written, and
// what the tests write.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "writers/writers.h"

namespace quorvel::writers {

struct Format {
  std::string_view label;  // offered in the picker and named in the run log
  std::string_view key;    // the kind the README sorts written paths into
  // How the names of its files end, in lower case; a name that ends in two
  // formats' suffixes belongs to the longer one. Empty: none of its own.
  std::string_view suffix = {};
  // A folder that holds all these files is of this format.
  std::array<std::string_view, 2> folder_holds = {};
  std::string_view guide;  // the README's guide, ending with a line feed
  Writer write = nullptr;
  bool ticked = false;  // ticked in the picker before the user answers
  // Made to be handed to an AI service: its secrets are masked unless the
  // run says otherwise.
  bool for_ai_service = false;
};

// Every format, in the order they are offered and run.
std::span<const Format> formats();

// The format with this key, or null.
const Format* find_format(std::string_view key);

}  // namespace quorvel::writers
