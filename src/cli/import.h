// `quorvel import`: reading a prompt-generated export file into sessions
// and writing them through the output picker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/status.h"
#include "model/json.h"
#include "model/records.h"

namespace quorvel::cli {

// The largest file `import` reads. Answers to the export prompts are
// kilobytes; the bound keeps a runaway file from filling memory.
inline constexpr std::uint64_t kMaxImportBytes = std::uint64_t{512} << 20;

// The sessions described by a parsed import value: an array of session
// objects or a single one. Never fails; values of other shapes give none.
std::vector<Session> sessions_from_import(json::Element value);

// The text to parse from a file's bytes: decoded as above, trimmed of white
// space, and unwrapped from a Markdown code fence.
std::string import_text(std::string_view bytes);

// Why the text is not JSON, with the place: "Expecting ',' delimiter: line 3
// column 5 (char 20)". No value when the text is a JSON document.
std::optional<std::string> json_error(std::string_view text);

// The outcome of reading an import file.
struct ImportLoad {
  enum class Status { Ok, NotFound, Unreadable, InvalidJson };
  Status status = Status::Ok;
  std::filesystem::path path;     // with a leading "~" expanded
  std::string error;              // Unreadable / InvalidJson: the description (reason and path)
  std::vector<Session> sessions;  // Ok: possibly empty
};

// Reads the file at the path as typed by the user and turns it into
// sessions; every failure is reported in the result, nothing is printed.
// Only a regular file of at most kMaxImportBytes is read; anything else is
// Unreadable with the reason ("Not a regular file", "Too many levels of
// symbolic links", ...). A session the file gives no id is numbered by its
// place ("imported-1"), or with `lasting_ids` named by what it holds
// ("imported-" and 16 hex digits), so that the same conversation in another
// file is stored as itself.
ImportLoad load_import(std::string_view typed_path, bool lasting_ids = false);

// The archive `import --to-archive` stores into: the one named by --archive
// (UsageError when empty), else the one sync keeps.
std::filesystem::path archive_to_import_into(const std::optional<std::string>& named);

// `quorvel import [file]`: asks for the path when none is given, and writes
// through the output picker, whose questions `output` may answer. With
// `to_archive` the sessions are stored into that archive instead, without
// a question. A file that is missing, unreadable, not JSON or without
// sessions, and an archive that cannot be written, end it with
// Status::Failed, the reason on standard error.
Status cmd_import(std::optional<std::string> file, const OutputOptions& output = {},
                  const std::optional<std::filesystem::path>& to_archive = std::nullopt);

}  // namespace quorvel::cli
