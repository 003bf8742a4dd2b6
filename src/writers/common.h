// The shared layer of the writers: safe file names, saving image attachments into a screenshots folder, and the turn
// and session objects that the JSON writers serialise.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "writers/json_writer.h"
#include "writers/writers.h"

namespace quorvel::writers {

// The longest file name, in bytes, that common file systems take.
inline constexpr size_t kMaxNameBytes = 255;

// The folder a format keeps its saved images in, beside its files.
inline constexpr std::string_view kScreenshots = "screenshots";

// Runs of characters other than letters, digits, "_" and "-" become one "_";
// "_" trimmed from both ends; "session" when nothing is left. A longer
// result is cut on a character boundary so that it keeps within max_len
// characters (code points) and max_bytes bytes, the last nine of them "-"
// and 8 hex digits of the SHA-1 of the whole text: texts that share their
// beginning keep apart. A caller that adds to the name passes the bytes
// that are left for it (at least 16).
std::string safe_filename(std::string_view text, size_t max_len = 80, size_t max_bytes = kMaxNameBytes);

// Tolerant standard Base64: non-ASCII fails; other characters outside the
// alphabet are skipped; "=" padding that completes a group of at least two
// ends the decoding; an unfinished group at the end fails.
std::optional<std::string> decode_base64(std::string_view text);

// One saved image: the attachment and the bare file name it was saved under.
struct SavedImage {
  const ImageAttachment* image;
  std::string file;
};
using SavedImages = std::vector<SavedImage>;
// Turn index (0-based among all turns) -> the images of that turn that were
// saved; turns with nothing saved have no entry.
using ImageMap = std::map<size_t, SavedImages>;

// Why an image was not saved, for those whose bytes were refused (an unsafe
// drawing).
using ImageRefusals = std::map<const ImageAttachment*, std::string>;

// Saves every image of the session into the folder and maps the saved ones
// to their turns. The map points into the session.
// Images the locator knows are copied from the file it gives. The files are
// named after `named_as`, the session's id unless given. Images refused for
// their bytes go into `refused` with the reason.
ImageMap materialize_session_images(const Session& session, const std::filesystem::path& screenshots,
                                    const ImageLocator& locate = {}, std::optional<std::string_view> named_as = {},
                                    ImageRefusals* refused = nullptr);

// Every session's images, decoded or copied from their source once for the
// whole run into a hidden folder of the output directory. Formats then place
// them in their own screenshots folders from there (a hard link where the
// file system has them, else a copy): no image is decoded or read from its
// source again for each format, and formats written at the same time never
// save one file twice. The hidden folder goes with the store, or at exit
// when the run is cut short; it is locked (flock) while its process lives, so
// that sweep_killed_leftovers knows one a killed run left.
class ImageStore {
 public:
  // Saves the images of the sessions; `session_done` is told after each.
  // Throws WriteError when the folder cannot be made or a decoded image
  // cannot be written.
  ImageStore(const Sessions& sessions, const std::filesystem::path& out_dir, const ImageLocator& locate,
             const std::function<void()>& session_done = {});
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // The saved images of one of the store's sessions, or null for a session
  // it was not made from.
  const ImageMap* of(const Session& session) const;

  // Places the session's saved images into the folder (made when there is
  // one to place) and maps them to their turns. An image of the same name
  // that stands there from an earlier run is replaced, as saving it anew
  // would.
  ImageMap place(const Session& session, const std::filesystem::path& screenshots) const;

  // The images that could not be saved (a file that is gone or unreadable,
  // data that is not the image it claims), one line each: session, turn and
  // where the image was to come from.
  const std::vector<std::string>& unsaved() const { return unsaved_; }

  struct Folder;

 private:
  void note_unsaved(const Session& session, const ImageMap& saved, const ImageRefusals& refused);
  const Sessions& sessions_;
  std::vector<ImageMap> maps_;
  std::vector<std::string> unsaved_;
  std::shared_ptr<Folder> folder_;
};

// Removes what exports killed outright (no exit hook ran) left in the output
// folder: their hidden image folders, and staged temporary files in the
// folder and in the folders two levels below it (those of the formats). What
// a run still going holds is locked and stays. Never throws.
void sweep_killed_leftovers(const std::filesystem::path& out_dir) noexcept;

// The images of a session for a format whose screenshots folder is given:
// placed from the run's store when it has one, else saved there.
ImageMap session_images(const Session& session, const std::filesystem::path& screenshots, const WriteOptions& options);

// Markdown references "![alt](prefix/file)" for the saved images of a turn.
std::vector<std::string> image_refs_for_turn(const SavedImages& saved, std::string_view prefix,
                                             const WriteOptions& options = {});

// A text copied from the chats as this run writes it: the record's own text,
// or, when the run masks secrets and the text holds some, a copy with them
// replaced, kept in `scratch`.
std::string_view shown(const std::string& text, const WriteOptions& options, std::string& scratch);
// The same as a JSON value: a view of the record's text, or the masked copy.
Value shown_value(const std::string& text, const WriteOptions& options);
Value shown_value(const std::optional<std::string>& text, const WriteOptions& options);

// The turn object: role, content, timestamp, model, then images in the saved
// form (when saved is given and not empty) or the unsaved form.
Value turn_dict(const Turn& turn, const SavedImages* saved, const WriteOptions& options = {});

// The session object: source, editor, workspace, workspace_hash, session_id,
// title, created, turns.
Value session_dict(const Session& session, const ImageMap* images, const WriteOptions& options = {});

// The keys a turn's line opens with in JSON Lines and in the memory corpus:
// session_id, source, editor, workspace, role, content, timestamp.
void write_turn_line_keys(JsonWriter& w, const Session& session, const Turn& turn, const WriteOptions& options = {});

// The saved pairs of one turn in the map, or null.
const SavedImages* saved_for(const ImageMap* images, size_t turn_index);

// Used by tests.
namespace detail {

// Saves one image into dest (created first). Returns the file name, or no
// value when the image could not be decoded or copied. A source path is
// copied only when it holds no control character and names a regular file
// of at most 64 MiB, outside the system's /proc-like file systems, whose
// first bytes are the image format its suffix (or, without one, the MIME
// type) claims. Throws WriteError when the folder cannot be made or the
// decoded bytes cannot be written.
// An image the locator knows is copied from the file it gives, which must
// hold the format of the image's MIME type; the saved name takes the stem of
// the source path and the MIME type's extension. An SVG drawing is saved as
// what safe_svg leaves of it, or refused with the reason in `why`.
std::optional<std::string> materialize_image(const ImageAttachment& image, const std::filesystem::path& dest,
                                             std::string_view session_id, size_t turn_index, size_t image_index,
                                             const ImageLocator& locate = {}, std::string* why = nullptr);

}  // namespace detail

}  // namespace quorvel::writers
