// The output formats, one row each: what the output picker offers and runs,
// how the hand-off README recognises and explains what was written, and
// what the tests write.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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
  // The folder it may write beside the base: the base without its suffix,
  // followed by this. None when it writes no folder of its own.
  std::optional<std::string_view> folder = std::nullopt;
  // What that folder holds, as the README names it.
  std::string_view folder_note = {};
  Writer write = nullptr;
  // Saves image attachments when the run asks for screenshots.
  bool saves_images = false;
  // Its writing time relative to the others' (measured on a generated
  // history): formats written at once start with the longest, so that they
  // end together.
  int cost = 1;
  bool ticked = false;  // ticked in the picker before the user answers
  // Made to be handed to an AI service: its secrets are masked unless the
  // run says otherwise.
  bool for_ai_service = false;
};

// Every format, in the order they are offered and run.
std::span<const Format> formats();

// The format with this key, or null.
const Format* find_format(std::string_view key);

// The file and the folder a format may write for the base path, whatever
// the shape: what must not exist yet for a new export to take the base.
std::vector<std::filesystem::path> claimed_paths(const Format& format, const std::filesystem::path& base);

// The folder of the format's own (per session, bundle) for the base path,
// or no value.
std::optional<std::filesystem::path> own_folder(const Format& format, const std::filesystem::path& base);

}  // namespace quorvel::writers
