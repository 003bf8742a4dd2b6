#include "sources/cloud/export_reader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/file_budget.h"
#include "model/text.h"
#include "sources/cloud/export_files.h"
#include "sources/cloud/json_units.h"
#include "sources/cloud/shape.h"

namespace quorvel::sources {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZipSignatures[] = {std::string_view("PK\x03\x04", 4), std::string_view("PK\x05\x06", 4)};
constexpr std::string_view kJsonSuffix = ".json";

bool ends_with_json(std::string_view name) { return ascii_lower(name).ends_with(kJsonSuffix); }

// Whether the name is one part of a file split under the stem:
// conversations-000.json, ….
bool is_split_part(std::string_view name, std::string_view stem) {
  if (stem.empty() || !name.starts_with(stem) || !name.ends_with(kJsonSuffix)) return false;
  const std::string_view digits = name.substr(stem.size(), name.size() - stem.size() - kJsonSuffix.size());
  return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The first bytes of a file; empty when it cannot be read.
std::string file_head(const fs::path& path, size_t n) {
  std::string head(n, '\0');
  Fd in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const ssize_t got = ::read(in.fd, head.data(), n);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return head;
}

// Services write UTF-8, yet one stray byte would make the parser refuse the
// whole conversation around it: it becomes U+FFFD, as in the local stores.
void repair_utf8(std::string& doc) {
  if (!simdjson::validate_utf8(doc.data(), doc.size())) doc = decode_replacing(doc);
}

bool read_whole(const fs::path& path, std::string& out, std::string& error) {
  Fd in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0) {
    error = std::generic_category().message(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "Not a regular file";
    return false;
  }
  const std::uint64_t budget = export_json_budget();
  if (static_cast<std::uint64_t>(st.st_size) > budget) {
    error = fmt::format("larger than the {} a file may take ({})", budget_text(budget),
                        file_size_text(static_cast<std::uint64_t>(st.st_size)));
    return false;
  }
  out.clear();
  out.reserve(static_cast<size_t>(st.st_size));
  if (!read_bounded(in.fd, budget, out, error)) return false;
  repair_utf8(out);
  return true;
}

// Whether a file's first bytes open the export's list of original file
// names: an object whose first key is a "….dat" name.
bool opens_file_names(std::string_view head) {
  size_t i = head.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos || head[i] != '{') return false;
  i = head.find_first_not_of(" \t\r\n", i + 1);
  if (i == std::string_view::npos || head[i] != '"') return false;
  const size_t close = head.find('"', i + 1);
  return close != std::string_view::npos && head.substr(i + 1, close - i - 1).ends_with(".dat");
}

void read_file_names(std::string_view doc, ExportFiles& files, json::Reader& reader) {
  for_each_unit(doc, [&](const JsonUnit& unit) {
    json::Opt name = reader.parse(unit.value);
    if (name && json::is_text(*name)) files.add_original_name(unit.key, json::text(*name));
    return true;
  });
}

// Enough of a file's beginning to see its first key.
constexpr size_t kHeadBytes = 256;

// Reads the export's lists of original file names (top-level files only
// when `top_only`, as beside a single conversation file).
void read_listed_file_names(ExportFiles& files, json::Reader& reader, bool top_only) {
  std::string doc, error;
  for (size_t i = 0; i < files.members().size(); ++i) {
    const std::string& name = files.members()[i].name;
    if (!ends_with_json(name) || (top_only && name.find('/') != std::string::npos)) continue;
    if (!opens_file_names(files.head(i, kHeadBytes))) continue;
    if (files.read(i, export_json_budget(), doc, error)) {
      repair_utf8(doc);
      read_file_names(doc, files, reader);
    }
  }
}

// Reads one entry as the detected kind says; false when it is not such an
// entry.
class EntryReader {
 public:
  EntryReader(const ExportKind* kind, ExportFiles* files, ExportRead& out)
      : kind_(kind), reader_(kind && kind->reader ? kind->reader(files) : nullptr), out_(out) {}

  bool add(json::Element entry, std::string_view key) {
    ++count_;
    if (!reader_ || !kind_->is_entry || !kind_->is_entry(entry)) return false;
    const std::string fallback = key.empty() ? fmt::format("conversation-{}", count_) : std::string(key);
    reader_->add(entry, fallback, out_.sessions);
    return true;
  }

  void finish() {
    if (reader_) reader_->finish(out_.sessions);
  }

 private:
  const ExportKind* kind_;
  std::unique_ptr<KindReader> reader_;
  ExportRead& out_;
  size_t count_ = 0;
};

// Conversations of one export that share an id are still different
// entries (a copy kept twice, two exports merged by hand): each keeps its
// record, the later ones told apart as the per-session files are, "_2",
// "_3", ..., by a name no other entry holds.
void number_repeated_ids(std::vector<Session>& sessions) {
  std::unordered_set<std::string> held;
  for (const Session& s : sessions) held.insert(s.session_id);
  std::unordered_set<std::string> given;
  std::unordered_map<std::string, int> next;  // id -> the next number to try
  for (Session& s : sessions) {
    if (given.insert(s.session_id).second) continue;
    int& n = next.try_emplace(s.session_id, 2).first->second;
    std::string id;
    do {
      id = fmt::format("{}_{}", s.session_id, n++);
    } while (held.contains(id) || given.contains(id));
    given.insert(id);
    s.session_id = std::move(id);
  }
}

}  // namespace

void read_export_document(std::string_view name, std::string_view doc, ExportFiles* files, json::Reader& reader,
                          ExportRead& out) {
  const DetectedShape detected = detect_shape(doc, reader);
  const std::size_t first = out.sessions.size();
  EntryReader entries(detected.kind, files, out);
  size_t unreadable = 0;
  bool whole = true;
  auto each = [&](const JsonUnit& unit) {
    json::Opt entry = reader.parse(unit.value);
    if (!entry || !entries.add(*entry, unit.key)) ++unreadable;
    return true;
  };
  switch (detected.layout) {
    case ShapeLayout::Single: {
      json::Opt entry = reader.parse(doc);
      if (!entry || !entries.add(*entry, {})) ++unreadable;
      break;
    }
    case ShapeLayout::Wrapped:
      for_each_unit(doc, [&](const JsonUnit& unit) {
        if (unit.key != kWrapKey) return true;
        whole = for_each_unit(unit.value, each);
        return false;
      });
      break;
    case ShapeLayout::List:
    case ShapeLayout::Keyed:
      whole = for_each_unit(doc, each);
      break;
  }
  entries.finish();
  for (std::size_t i = first; i < out.sessions.size(); ++i) {
    if (out.sessions[i].origin.empty()) out.sessions[i].origin = std::string(name);
  }
  if (!whole) out.problems.push_back(fmt::format("{}: ends before its last entry is complete", name));
  if (unreadable > 0) out.problems.push_back(fmt::format("{}: {} entries could not be read", name, unreadable));
}

namespace {

ExportLoad read_export_files(const fs::path& path, const FileNotice& notice) {
  ExportLoad load;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return load;
  json::Reader reader;
  ExportRead& out = load.read;

  // The conversation files to read: members of a zip or folder, or the one
  // file named (with its split siblings).
  std::vector<size_t> members;
  std::vector<fs::path> loose;
  if (fs::is_directory(status)) {
    out.files = ExportFiles::open_folder(path);
    for (size_t i = 0; i < out.files->members().size(); ++i)
      if (ends_with_json(out.files->members()[i].name)) members.push_back(i);
  } else if (fs::is_regular_file(status)) {
    const std::string head = file_head(path, 4);
    if (std::find(std::begin(kZipSignatures), std::end(kZipSignatures), head) != std::end(kZipSignatures)) {
      out.files = ExportFiles::open_zip(path, load.error);
      if (!out.files) {
        load.status = ExportLoad::Status::Failed;
        load.error = fmt::format("Damaged zip: {}: {}", path.string(), load.error);
        return load;
      }
      for (size_t i = 0; i < out.files->members().size(); ++i)
        if (ends_with_json(out.files->members()[i].name)) members.push_back(i);
    } else {
      loose.push_back(path);
    }
  } else {
    return load;
  }

  if (!loose.empty()) {
    // Answers to the export prompts may open with a fence; a file that does
    // not open like JSON is not read whole just to be told apart.
    if (!top_bracket(file_head(path, kHeadBytes))) return load;
    std::string doc, error;
    if (!read_whole(path, doc, error)) return load;
    const DetectedShape detected = detect_shape(doc, reader);
    if (!holds_conversations(detected)) return load;
    load.status = ExportLoad::Status::Ok;
    // The files the conversations point to lie beside them.
    out.files = ExportFiles::open_folder(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    const std::string own = path.filename().string();
    std::vector<std::string> parts{own};
    const std::string_view stem = detected.kind->split_stem;
    if (is_split_part(own, stem)) {
      parts.clear();
      for (const auto& m : out.files->members())
        if (m.name.find('/') == std::string::npos && is_split_part(m.name, stem)) parts.push_back(m.name);
      std::sort(parts.begin(), parts.end());
    }
    read_listed_file_names(*out.files, reader, true);
    std::string own_doc = std::move(doc);
    for (const std::string& part : parts) {
      if (part == own) {
        doc = std::exchange(own_doc, {});
      } else if (!read_whole(out.files->path() / part, doc, error)) {
        out.problems.push_back(fmt::format("{}: {}", part, error));
        continue;
      }
      if (notice) notice(part, detected.kind->label);
      read_export_document(part, doc, out.files.get(), reader, out);
      doc.clear();
      doc.shrink_to_fit();
    }
    return load;
  }

  load.status = ExportLoad::Status::Ok;
  std::sort(members.begin(), members.end(),
            [&](size_t a, size_t b) { return out.files->members()[a].name < out.files->members()[b].name; });
  ExportFiles& files = *out.files;
  // The list of original file names first: images found later take their
  // names from it.
  read_listed_file_names(files, reader, false);
  std::vector<size_t> conversations;
  for (size_t i : members)
    if (!opens_file_names(files.head(i, kHeadBytes))) conversations.push_back(i);
  std::string doc, error;
  bool recognised = false;
  for (size_t i : conversations) {
    const std::string& name = files.members()[i].name;
    if (!files.read(i, export_json_budget(), doc, error)) {
      out.problems.push_back(fmt::format("{}: {}", name, error));
      continue;
    }
    repair_utf8(doc);
    const DetectedShape detected = detect_shape(doc, reader);
    if (!holds_conversations(detected)) {
      // A file cut short cannot show what it is: that is a failure, not a
      // file of another kind.
      if (for_each_unit(doc, [](const JsonUnit&) { return true; })) {
        out.passed_over.push_back(name);
      } else {
        out.problems.push_back(fmt::format("{}: not a complete JSON document", name));
      }
    } else {
      recognised = true;
      if (notice) notice(name, detected.kind->label);
      read_export_document(name, doc, &files, reader, out);
    }
    doc.clear();
    doc.shrink_to_fit();
  }
  if (!recognised && out.problems.empty()) {
    // A folder of something else is left to be read as a file; a zip is
    // an export that holds no conversations.
    if (!files.is_zip()) return ExportLoad{};
    load.status = ExportLoad::Status::Failed;
    load.error = fmt::format("No conversation file in the export: {}", path.string());
  }
  return load;
}

}  // namespace

ExportLoad read_export(const fs::path& path, const FileNotice& notice) {
  ExportLoad load = read_export_files(path, notice);
  number_repeated_ids(load.read.sessions);
  return load;
}

}  // namespace quorvel::sources
