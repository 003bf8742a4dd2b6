// The one road by which sessions leave the program: asks for shape,
// formats, screenshots, directory and file-name pattern, runs the chosen
// writers, then writes the run log and README.txt.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/records.h"
#include "writers/writers.h"

namespace quorvel::cli {

// One output format: the label offered and logged, the short key the
// README's guides use, and the writer.
struct Format {
  std::string_view label;
  std::string_view key;
  writers::Writer writer;
};

// What was written (writers' paths, then the run log and README.txt when
// they were written; a path returned twice stands twice) and the output
// directory; no value when nothing was written or the user stopped first.
using WriteResult = std::pair<std::vector<std::filesystem::path>, std::filesystem::path>;

std::optional<WriteResult> select_output_and_write(const std::vector<parsers::Session>& sessions);

}  // namespace quorvel::cli
