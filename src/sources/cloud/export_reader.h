// Reading a service's data export into sessions: a zip, its unpacked
// folder, or one of its conversation files. The kind of each file is told
// by its shape (see shape.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/records.h"
#include "sources/cloud/export_files.h"

namespace quorvel::sources {

struct ExportRead {
  std::vector<Session> sessions;
  // Files that hold no conversations (account details, feedback, …).
  std::vector<std::string> passed_over;
  // What could not be read, one line each, naming the file: "name: reason".
  std::vector<std::string> problems;
  // Where the sessions' images are found when they are saved.
  std::unique_ptr<ExportFiles> files;
};

// Told when a conversation file is about to be read: its name and the
// shape's label ("ChatGPT export", …).
using FileNotice = std::function<void(std::string_view name, std::string_view label)>;

// The outcome of reading a path.
struct ExportLoad {
  enum class Status {
    NotExport,  // none of the shapes: read the path as an export prompt's answer
    Failed,     // a zip that cannot be opened; `error` says why
    Ok,
  };
  Status status = Status::NotExport;
  std::string error;
  ExportRead read;
};

// Reads the export at the path: a zip (by its signature) member by member,
// a folder, or one file (the split parts of a ChatGPT conversation file come
// with it, and the files of its folder stand for the export's files).
ExportLoad read_export(const std::filesystem::path& path, const FileNotice& notice = {});

// The sessions of one conversation document, added to out; problems name
// the document by `name`. `files` (may be null) finds what messages point to.
void read_export_document(std::string_view name, std::string_view doc, ExportFiles* files, json::Reader& reader,
                          ExportRead& out);

}  // namespace quorvel::sources
