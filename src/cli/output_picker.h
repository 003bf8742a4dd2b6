// The one road by which sessions leave the program: asks for shape,
// formats, screenshots, directory and file-name pattern, runs the chosen
// writers, then writes the run log and README.txt.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"
#include "term/questions.h"

namespace quorvel::cli {

// What was written (writers' paths, then the run log and README.txt when
// they were written; a path returned twice stands twice) and the output
// directory; no value when nothing was written or the user stopped first.
using WriteResult = std::pair<std::vector<std::filesystem::path>, std::filesystem::path>;

// Questions read from and print to `io` (standard input and console() by default).
std::optional<WriteResult> select_output_and_write(const std::vector<Session>& sessions, term::QuestionIo io = {});

}  // namespace quorvel::cli
