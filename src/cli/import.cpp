#include "cli/import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

#include "archive/archive.h"
#include "archive/digest.h"
#include "cli/archive_access.h"
#include "cli/output_picker.h"
#include "model/read_report.h"
#include "model/text.h"
#include "platform/os.h"
#include "sources/cloud/export_reader.h"
#include "term/console.h"
#include "term/questions.h"
#include "term/theme.h"
#include "term/ui.h"

namespace quorvel::cli {

namespace {

constexpr std::string_view kFence = "```";

// The nesting the reader accepts; deeper documents are refused there.
constexpr int kMaxDepth = 1024;

bool has_visible_char(std::string_view s) { return !trim_view(s).empty(); }

std::string too_large() { return fmt::format("Larger than {} MiB", kMaxImportBytes >> 20); }

// The message text of a turn's content, or no value when the turn is to be
// skipped. Parts of a content array are joined one per line.
std::optional<std::string> content_text(const json::Opt& content) {
  if (!content) return std::nullopt;
  std::string text;
  if (json::is_text(*content)) {
    text = json::text(*content);
  } else if (json::is_array(*content)) {
    bool first = true;
    for (json::Element part : json::array_of(*content)) {
      if (json::is_empty(part)) continue;
      if (!first) text += '\n';
      text += json::text_form(part).value_or("");
      first = false;
    }
  } else {
    return std::nullopt;
  }
  if (!has_visible_char(text)) return std::nullopt;
  return text;
}

std::vector<Turn> turns_of(json::Element session) {
  std::vector<Turn> turns;
  json::Opt list = json::get(session, "turns");
  if (!json::is_array(list)) return turns;
  for (json::Element item : json::array_of(*list)) {
    if (!json::is_object(item)) continue;
    auto content = content_text(json::get(item, "content"));
    if (!content) continue;
    Turn t;
    json::Opt role = json::get(item, "role");
    // A role stored as null has no text form; it becomes the empty role
    // rather than an invented one, since the key itself was given.
    t.role = role ? json::text_form(role).value_or("") : "user";
    t.content = std::move(*content);
    t.timestamp = json::text_form(json::get(item, "timestamp"));
    turns.push_back(std::move(t));
  }
  return turns;
}

// An id for a session the file gives none, from what it keeps whatever the
// file around it holds: its source, its time and its first turn, which a
// longer copy of the conversation shares.
std::string lasting_id(const Session& s) {
  std::string key = s.source;
  for (const std::optional<std::string>& part :
       {s.created, std::optional<std::string>(s.turns.front().role),
        std::optional<std::string>(s.turns.front().content), s.turns.front().timestamp}) {
    key += '\0';
    key += part.value_or("");
  }
  return "imported-" + archive::sha256_hex(key).substr(0, 16);
}

void accept(json::Element obj, std::vector<Session>& out, bool lasting_ids) {
  std::vector<Turn> turns = turns_of(obj);
  if (turns.empty()) return;
  Session s;
  json::Opt source = json::get(obj, "source");
  s.source = json::is_empty(source) ? "imported" : json::text_form(source).value_or("imported");
  s.editor = "imported";
  s.workspace = json::text_form(json::get(obj, "workspace"));
  json::Opt id = json::get(obj, "session_id");
  if (json::is_empty(id)) id = json::get(obj, "id");
  s.title = json::text_form(json::get(obj, "title"));
  s.created = json::text_form(json::get(obj, "created"));
  s.turns = std::move(turns);
  if (!json::is_empty(id)) {
    s.session_id = json::text_form(id).value_or("");
  } else {
    s.session_id = lasting_ids ? lasting_id(s) : fmt::format("imported-{}", out.size() + 1);
  }
  out.push_back(std::move(s));
}

std::vector<Session> sessions_of(json::Element value, bool lasting_ids) {
  std::vector<Session> out;
  if (json::is_object(value)) {
    accept(value, out, lasting_ids);
  } else if (json::is_array(value)) {
    for (json::Element item : json::array_of(value))
      if (json::is_object(item)) accept(item, out, lasting_ids);
  }
  return out;
}

// Finds the first error of a JSON text the way a strict recursive reader
// meets it, so that the message names what was expected where. Each step
// returns the offset after what it read, or kFailed once an error is recorded;
// a caller meeting kFailed passes it on untouched, so the first error stays.
class ErrorScan {
 public:
  explicit ErrorScan(std::string_view s) : s_(s) {}

  struct Error {
    const char* what;
    size_t pos;  // byte offset
  };

  std::optional<Error> run() {
    if (s_.starts_with("\xEF\xBB\xBF")) return Error{"Unexpected UTF-8 BOM (decode using utf-8-sig)", 0};
    size_t end = skip_ws(value(skip_ws(0), 0));
    if (end != kFailed && end != s_.size()) fail("Extra data", end);
    return error_;
  }

 private:
  static constexpr size_t kFailed = std::string_view::npos;

  size_t fail(const char* what, size_t pos) {
    error_ = Error{what, pos};
    return kFailed;
  }

  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
  bool more(size_t i) const { return i < s_.size(); }
  static bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Leaves kFailed as it is, since it lies past the end.
  size_t skip_ws(size_t i) const {
    while (more(i) && ws(s_[i])) ++i;
    return i;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  size_t value(size_t i, int depth) {
    if (!more(i)) return fail("Expecting value", i);
    char c = s_[i];
    if (c == '"') return string(i + 1);
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) return fail("Nesting too deep", i);
      return c == '{' ? object(i + 1, depth + 1) : array(i + 1, depth + 1);
    }
    for (std::string_view lit : {"null", "true", "false"})
      if (s_.substr(i).starts_with(lit)) return i + lit.size();
    return number(i);
  }

  size_t number(size_t i) {
    size_t j = i;
    if (at(j) == '-') ++j;
    if (at(j) == '0') {
      ++j;
    } else if (digit(at(j))) {
      while (digit(at(j))) ++j;
    } else {
      return fail("Expecting value", i);
    }
    if (at(j) == '.' && digit(at(j + 1))) {
      j += 2;
      while (digit(at(j))) ++j;
    }
    if (at(j) == 'e' || at(j) == 'E') {
      size_t k = j + 1;
      if (at(k) == '+' || at(k) == '-') ++k;
      if (digit(at(k))) {
        while (digit(at(k))) ++k;
        j = k;
      }
    }
    return j;
  }

  static int hex(char c) {
    if (digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Whether four hex digits follow the "u" at u.
  bool hex4(size_t u) const {
    if (u + 5 >= s_.size()) return false;
    for (size_t k = u + 1; k <= u + 4; ++k)
      if (hex(s_[k]) < 0) return false;
    return true;
  }

  // i is just after the opening quote.
  size_t string(size_t i) {
    const size_t begin = i - 1;
    while (true) {
      if (!more(i)) return fail("Unterminated string starting at", begin);
      char c = s_[i];
      if (c == '"') return i + 1;
      if (static_cast<unsigned char>(c) < 0x20) return fail("Invalid control character at", i);
      if (c != '\\') {
        ++i;
        continue;
      }
      if (!more(i + 1)) return fail("Unterminated string starting at", begin);
      char e = s_[i + 1];
      if (e != 'u') {
        if (!std::strchr("\"\\/bfnrt", e) || e == '\0') return fail("Invalid \\escape", i);
        i += 2;
        continue;
      }
      // Each escape stands alone: a lone surrogate is no error, the reader
      // takes it as U+FFFD.
      if (!hex4(i + 1)) return fail("Invalid \\uXXXX escape", i + 1);
      i += 6;
    }
  }

  // i is just after "{".
  size_t object(size_t i, int depth) {
    i = skip_ws(i);
    if (at(i) == '}' && more(i)) return i + 1;
    while (true) {
      if (at(i) != '"' || !more(i)) return fail("Expecting property name enclosed in double quotes", i);
      i = skip_ws(string(i + 1));
      if (i == kFailed) return kFailed;
      if (at(i) != ':' || !more(i)) return fail("Expecting ':' delimiter", i);
      i = skip_ws(value(skip_ws(i + 1), depth));
      if (i == kFailed) return kFailed;
      if (more(i) && s_[i] == '}') return i + 1;
      if (!more(i) || s_[i] != ',') return fail("Expecting ',' delimiter", i);
      i = skip_ws(i + 1);
    }
  }

  // i is just after "[".
  size_t array(size_t i, int depth) {
    i = skip_ws(i);
    if (more(i) && s_[i] == ']') return i + 1;
    while (true) {
      i = skip_ws(value(i, depth));
      if (i == kFailed) return kFailed;
      if (more(i) && s_[i] == ']') return i + 1;
      if (!more(i) || s_[i] != ',') return fail("Expecting ',' delimiter", i);
      i = skip_ws(i + 1);
    }
  }

  std::string_view s_;
  std::optional<Error> error_;
};

// Why what the path names cannot be imported, or no value when it can be
// read as one JSON file: a regular file of at most kMaxImportBytes. Anything
// else is refused before a byte is read, since a named pipe would wait for a
// writer and a device such as /dev/zero would never end.
std::optional<std::string> import_refusal(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::generic_category().message(EISDIR);
  if (!S_ISREG(st.st_mode)) return "Not a regular file";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImportBytes) return too_large();
  return std::nullopt;
}

struct ReadFailure {
  bool not_found;
  std::string reason;
};

// Reads the file to import into out, at most kMaxImportBytes of it.
std::optional<ReadFailure> read_import_file(const std::filesystem::path& path, std::string& out) {
  // Non-blocking, so that opening a named pipe returns at once and it is
  // refused below; regular files read as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return ReadFailure{err == ENOENT || err == ENOTDIR, std::generic_category().message(err)};
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ReadFailure{false, std::generic_category().message(errno)};
  if (auto why = import_refusal(st)) return ReadFailure{false, std::move(*why)};
  out.reserve(static_cast<size_t>(st.st_size));
  // The file may grow while it is read, or hold more than its size says
  // (files of /proc), so the limit holds for what is read, too.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadFailure{false, std::generic_category().message(errno)};
    if (n == 0) return std::nullopt;
    if (out.size() + static_cast<size_t>(n) > kMaxImportBytes) return ReadFailure{false, too_large()};
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string describe(std::string_view text, const char* what, size_t byte_pos) {
  // Lines and columns count characters, as an editor shows them.
  const std::string_view before = text.substr(0, byte_pos);
  const size_t line_feed = before.rfind('\n');
  const size_t line_start = line_feed == std::string_view::npos ? 0 : char_count(before.substr(0, line_feed + 1));
  const size_t chars = char_count(before);
  const auto line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  return fmt::format("{}: line {} column {} (char {})", what, line, chars - line_start + 1, chars);
}

// What a format-free file (the answer to an export prompt) is called in the
// line that names the format being read.
constexpr std::string_view kPromptAnswerLabel = "export prompt answer";

// Where an import's sessions go: files, through the output picker, or an
// archive.
struct ImportTarget {
  const OutputOptions& output;
  const std::optional<std::filesystem::path>& archive;
  std::filesystem::path file;  // the file read, as the summary names it
};

Status write_imported(const std::vector<Session>& sessions, const OutputOptions& output,
                      writers::ImageLocator locate = {}, const ReadReport* reading = nullptr) {
  std::size_t turns = 0;
  for (const auto& s : sessions) turns += s.turns.size();
  term::console().print(
      term::styled(term::kSuccess,
                   fmt::format("✓ Parsed {}, {}.", count_text(sessions.size(), "session"), count_text(turns, "turn"))));
  OutputRun run = select_output_and_write(sessions, output, {}, std::move(locate), reading);
  if (run.result) term::done(sessions, turns, run.result->first, run.result->second, term::console(), run.notes);
  return run.status;
}

// Images larger than this stay named by their place in the export.
constexpr std::uintmax_t kMaxKeptImageBytes = std::uintmax_t{64} << 20;

// The images an export names by their place in it are kept in the archive
// by their bytes: the export is read once and may be deleted afterwards.
void keep_image_bytes(Session& session, const writers::ImageLocator& locate) {
  for (Turn& turn : session.turns) {
    for (ImageAttachment& image : turn.images) {
      if (image.data_b64 || !image.source_path) continue;
      const std::optional<std::filesystem::path> file = locate(image);
      if (!file) continue;
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(*file, ec);
      if (ec || size > kMaxKeptImageBytes) continue;
      std::ifstream in(*file, std::ios::binary);
      std::string bytes(static_cast<std::size_t>(size), '\0');
      if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) continue;
      image.data_b64 = archive::encode_base64(bytes);
      image.source_path.reset();
    }
  }
}

// Stores the sessions into the archive in one transaction, under a run of
// their own. Nothing is marked gone: an export holds what the service gave
// that day, which tells nothing of the sessions it does not hold.
Status store_imported(std::vector<Session>& sessions, const ImportTarget& target, const writers::ImageLocator& locate) {
  term::Console& err = term::error_console();
  const std::filesystem::path& path = *target.archive;
  std::optional<archive::Archive> ar = open_archive_for_writing(path, err);
  if (!ar) return Status::Failed;
  std::map<archive::StoreOutcome, std::size_t> outcomes;
  std::size_t turns_added = 0;
  try {
    archive::Archive::Transaction tx(*ar);
    const archive::SyncRun run = ar->begin_run();
    for (Session& s : sessions) {
      if (locate) keep_image_bytes(s, locate);
      // A sync calls a session gone when its origin names a file no longer
      // there; an export's file may go once it is read, its sessions stay.
      s.origin = "imported from " + s.origin;
      const archive::StoreResult r = ar->store(run, s);
      ++outcomes[r.outcome];
      turns_added += r.turns_added;
      // Its images' bytes are in the archive now; an export of thousands of
      // pictures need not be held in memory whole.
      std::vector<Turn>().swap(s.turns);
    }
    ar->finish_run(run);
    tx.commit();
  } catch (const archive::ArchiveError& e) {
    err.print(term::styled(term::kWarning, term::escape(e.what())));
    err.print("Nothing of this import was stored.");
    return Status::Failed;
  }
  term::console().print(
      fmt::format("Imported {} from {} into {}: {} new, {} grown, {} changed, {} unchanged; {} added.",
                  count_text(sessions.size(), "session"), term::escape(target.file.string()),
                  term::escape(path.string()), outcomes[archive::StoreOutcome::New],
                  outcomes[archive::StoreOutcome::Grown], outcomes[archive::StoreOutcome::Changed],
                  outcomes[archive::StoreOutcome::Unchanged], count_text(turns_added, "turn")));
  return Status::Ok;
}

Status deliver(std::vector<Session>& sessions, const ImportTarget& target, writers::ImageLocator locate = {},
               const ReadReport* reading = nullptr) {
  if (target.archive) return store_imported(sessions, target, locate);
  return write_imported(sessions, target.output, std::move(locate), reading);
}

// Names of members passed over that the screen still lists; beyond them it
// counts, and the run log names each.
constexpr std::size_t kPassedOverShown = 10;

// Writes what a service's export gave; whatever of it could not be read is
// named on standard error, and makes the status a failure once the rest is
// written.
Status import_export(sources::ExportRead read, const ImportTarget& target) {
  term::Console& err = term::error_console();
  ReadReport reading;
  if (!read.passed_over.empty()) {
    for (const auto& n : read.passed_over) reading.passed_over(n, "no conversations");
    std::string names;
    if (read.passed_over.size() <= kPassedOverShown) {
      for (const auto& n : read.passed_over) names += (names.empty() ? "" : ", ") + term::escape(n);
    } else {
      names = fmt::format("{} (names in the run log)", count_text(read.passed_over.size(), "member"));
    }
    term::console().print(term::styled(term::kMuted, "Passed over (no conversations): " + names));
  }
  for (const auto& problem : read.problems) {
    err.print(term::styled(term::kWarning, "Could not read:") + " " + term::escape(problem));
  }
  if (read.sessions.empty()) {
    err.print(term::styled(term::kWarning, "No recognizable sessions in that file."));
    return Status::Failed;
  }
  sources::ExportFiles* files = read.files.get();
  writers::ImageLocator locate;
  if (files != nullptr) locate = [files](const ImageAttachment& image) { return files->locate(image); };
  const Status status = deliver(read.sessions, target, std::move(locate), &reading);
  return read.problems.empty() ? status : Status::Failed;
}

}  // namespace

std::vector<Session> sessions_from_import(json::Element value) { return sessions_of(value, false); }

std::string import_text(std::string_view bytes) {
  std::string decoded = decode_replacing(bytes);
  std::string_view text = trim_view(decoded);
  if (text.starts_with(kFence)) {
    size_t nl = text.find('\n');
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (text.ends_with(kFence)) {
      text = text.substr(0, text.rfind(kFence));
      std::string_view trimmed = trim_view(text);
      // Only the end is trimmed; white space after the fence line stays.
      text = trimmed.empty() ? std::string_view{}
                             : text.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - text.data()));
    }
  }
  return std::string(text);
}

std::optional<std::string> json_error(std::string_view text) {
  auto err = ErrorScan(text).run();
  if (!err) return std::nullopt;
  return describe(text, err->what, err->pos);
}

ImportLoad load_import(std::string_view typed_path, bool lasting_ids) {
  ImportLoad result;
  result.path = platform::expand_user(typed_path);
  std::string bytes;
  if (auto failure = read_import_file(result.path, bytes)) {
    result.status = failure->not_found ? ImportLoad::Status::NotFound : ImportLoad::Status::Unreadable;
    result.error = fmt::format("{}: {}", failure->reason, result.path.string());
    return result;
  }
  std::string text = import_text(bytes);
  bytes.clear();
  bytes.shrink_to_fit();

  json::Reader reader;
  json::Opt value = reader.parse(text);
  if (!value) {
    result.status = ImportLoad::Status::InvalidJson;
    // The scan and the reader agree on plain JSON; this covers the rare
    // document the reader refuses for a reason of its own.
    result.error = json_error(text).value_or(describe(text, "Unreadable JSON document", 0));
    return result;
  }
  result.sessions = sessions_of(*value, lasting_ids);
  for (Session& s : result.sessions) s.origin = result.path.string();
  return result;
}

std::filesystem::path archive_to_import_into(const std::optional<std::string>& named) {
  if (!named) return archive::default_archive_path(platform::env_named);
  if (named->empty()) throw UsageError("--archive needs a path");
  return *named;
}

Status cmd_import(std::optional<std::string> file, const OutputOptions& output,
                  const std::optional<std::filesystem::path>& to_archive) {
  term::Console& out = term::console();
  term::Console& err = term::error_console();
  // On a terminal only: in a script's log the art is noise.
  if (out.is_terminal()) term::render_banner(out);
  term::section("Import AI chat export", "⇩");

  if (!file || file->empty()) {
    file = term::text("Path to JSON file (from an export prompt):");
    if (!file || file->empty()) return Status::Ok;
  }

  const std::filesystem::path path = platform::expand_user(*file);
  const ImportTarget target{output, to_archive, path};
  sources::ExportLoad cloud = sources::read_export(path, [&](std::string_view name, std::string_view label) {
    out.print(fmt::format("Reading file {} ({})", term::escape(name), label));
  });
  if (cloud.status == sources::ExportLoad::Status::Failed) {
    err.print(term::styled(term::kError, "Cannot read export:") + " " + term::escape(cloud.error));
    return Status::Failed;
  }
  if (cloud.status == sources::ExportLoad::Status::Ok) {
    // The run log names the export and, for a zip or a folder, its member.
    for (Session& s : cloud.read.sessions) {
      s.origin = s.origin.empty() || s.origin == path.filename().string()
                     ? path.string()
                     : fmt::format("{} ({})", path.string(), s.origin);
    }
    return import_export(std::move(cloud.read), target);
  }

  ImportLoad load = load_import(*file, to_archive.has_value());
  if (load.status == ImportLoad::Status::Ok || load.status == ImportLoad::Status::InvalidJson) {
    out.print(fmt::format("Reading file {} ({})", term::escape(path.string()), kPromptAnswerLabel));
  }
  switch (load.status) {
    case ImportLoad::Status::NotFound:
      err.print(term::styled(term::kError, "Not found:") + " " + term::escape(load.path.string()));
      return Status::Failed;
    case ImportLoad::Status::Unreadable:
      err.print(term::styled(term::kError, "Cannot read file:") + " " + term::escape(load.error));
      return Status::Failed;
    case ImportLoad::Status::InvalidJson:
      err.print(term::styled(term::kError, "Invalid JSON:") + " " + term::escape(load.error));
      return Status::Failed;
    case ImportLoad::Status::Ok:
      break;
  }
  if (load.sessions.empty()) {
    err.print(term::styled(term::kWarning, "No recognizable sessions in that file."));
    return Status::Failed;
  }
  return deliver(load.sessions, target);
}

}  // namespace quorvel::cli
