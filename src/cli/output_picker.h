// The one road by which sessions leave the program: asks for shape,
// formats, screenshots, directory and file-name pattern, runs the chosen
// writers, then writes the run log and README.txt.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records.h"
#include "term/questions.h"
#include "writers/writers.h"

namespace quorvel::cli {

// One output format: the label offered and logged, the short key the
// README's guides use, and the writer.
struct Format {
  std::string_view label;
  std::string_view key;
  writers::Writer writer;
};

// The seven formats, in the order they are offered and run.
inline constexpr std::array<Format, 7> FORMATS = {{
    {"jsonl (AI-ingestable, one turn per line)", "jsonl", writers::write_jsonl},
    {"json (full structured)", "json", writers::write_json},
    {"markdown (human-readable)", "md", writers::write_markdown},
    {"txt (plain concat)", "txt", writers::write_txt},
    {"csv (spreadsheet)", "csv", writers::write_csv},
    {"openai-messages.json (API-ready)", "openai", writers::write_openai},
    {"memory-bundle (AI memory-ready — prompt + corpus)", "memory", writers::write_memory_bundle},
}};

// What was written (writers' paths, then the run log and README.txt when
// they were written; a path returned twice stands twice) and the output
// directory; no value when nothing was written or the user stopped first.
using WriteResult = std::pair<std::vector<std::filesystem::path>, std::filesystem::path>;

// Questions read from and print to `io` (standard input and console() by default).
std::optional<WriteResult> select_output_and_write(const std::vector<Session>& sessions, term::QuestionIo io = {});

}  // namespace quorvel::cli
