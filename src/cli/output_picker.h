// The one road by which sessions leave the program: asks for shape,
// formats, screenshots, directory and file-name pattern, runs the chosen
// writers, then writes the run log and README.txt.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/status.h"
#include "model/read_report.h"
#include "model/records.h"
#include "term/questions.h"
#include "term/ui.h"
#include "writers/writers.h"

namespace quorvel::cli {

// What was written (writers' paths, then the run log and README.txt when
// they were written; a path returned twice stands twice) and the output
// directory; no value when nothing was written or the user stopped first.
using WriteResult = std::pair<std::vector<std::filesystem::path>, std::filesystem::path>;

// What the picker did: the written paths, or no value when nothing was
// written; the status is Failed when the output directory could not be
// made or a format, the run log or README.txt could not be written.
struct OutputRun {
  Status status = Status::Ok;
  std::optional<WriteResult> result;
  // For the done panel: how many likely secrets were masked and where, and
  // how many the unmasked files still hold. Counts only, never a value.
  std::vector<term::PanelNote> notes;
};

// Asks the questions that `options` leaves open (none under options.yes,
// whose defaults are taken), showing the others as answered. Questions read
// from and print to `io` (standard input and console() by default); failures
// go to standard error. `locate_image` finds the images of the sessions that
// are no files of their own (see writers::WriteOptions). What the reading
// could not use, when given, goes into the run log.
OutputRun select_output_and_write(const std::vector<Session>& sessions, const OutputOptions& options = {},
                                  term::QuestionIo io = {}, writers::ImageLocator locate_image = {},
                                  const ReadReport* reading = nullptr);

}  // namespace quorvel::cli
