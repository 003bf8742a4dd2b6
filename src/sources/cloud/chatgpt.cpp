/*
 * Turns one ChatGPT conversation object into a Session. chatgpt_session flattens "mapping" into
 * TreeNode records, with a parallel vector of message elements. It asks visible_branch for the
 * path ending at "current_node", or at the latest leaf, and hands each message on that path to a
 * MessageReader. The reader drops messages that hidden() rejects and builds a Piece from code,
 * execution output, parts or other content, plus the message's attachments. chatgpt_session then
 * merges consecutive assistant pieces into one Turn. The reader shares the ExportFiles pointer,
 * which may be null, and a file a message names twice is added once.
 */
#include "sources/cloud/chatgpt.h"

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/text.h"
#include "sources/cloud/branch.h"
#include "sources/cloud/turn_text.h"

namespace quorvel::sources {

namespace {

// These label every session this importer returns.
constexpr std::string_view kSource = "chatgpt";
constexpr std::string_view kEditor = "imported";

// Content types that never show in the conversation: the model's reasoning
// and the custom instructions and memory it was given.
constexpr std::array<std::string_view, 4> kHiddenContent{"thoughts", "reasoning_recap", "user_editable_context",
                                                         "model_editable_context"};
// Tools whose calls the person sees as code: the code interpreter.
constexpr std::array<std::string_view, 1> kCodeTools{"python"};

// A linear scan, called only on the lists of one and four entries above.
template <size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view value) {
  for (std::string_view v : list)
    if (v == value) return true;
  return false;
}

// One visible message, before consecutive answer messages are joined.
struct Piece {
  // The author's role as written, except that "tool" is stored as "assistant" so tool output joins
  // the answer it belongs to.
  std::string role;
  std::string text;
  std::vector<ImageAttachment> images;
  std::optional<std::string> timestamp;
  // The message's own model_slug; for assistant pieces without one, the conversation's default;
  // otherwise none.
  std::optional<std::string> model;
};

// Holds what stays the same across one conversation, so each call to read() needs only the
// message.
class MessageReader {
 public:
  MessageReader(ExportFiles* files, std::optional<std::string> default_model)
      : files_(files), default_model_(std::move(default_model)) {}

  std::optional<Piece> read(json::Element message) const;

 private:
  bool hidden(json::Element message, std::string_view role, std::string_view type) const;
  void add_parts(json::Element content, Piece& piece, std::unordered_set<std::string>& mentioned) const;
  void add_file(std::string_view id, std::string_view name, bool is_image, Piece& piece) const;

  // Not owned and may be null; then every file a message names is noted as not in the export.
  ExportFiles* files_;
  std::optional<std::string> default_model_;
};

// Checks run in order and the first match hides. For example, an assistant message with recipient
// "python" and type "code" survives every check, while one with recipient "browser" is hidden.
bool MessageReader::hidden(json::Element message, std::string_view role, std::string_view type) const {
  if (role == "system") return true;
  json::Opt weight = json::get(message, "weight");
  // Only a numeric weight of exactly 0 hides; a missing or non-numeric weight does not.
  if (weight && json::is_number(*weight) && json::number(*weight) == 0.0) return true;
  json::Opt meta = json::get(message, "metadata");
  json::Opt visually_hidden = json::get(meta, "is_visually_hidden_from_conversation");
  // Any present, non-empty value of this flag hides the message.
  if (visually_hidden && !json::is_empty(visually_hidden)) return true;
  if (json::text(json::get(message, "channel")) == "analysis") return true;
  if (among(kHiddenContent, type)) return true;
  // What tools send back stays behind the answer, except the output of code
  // the person saw run.
  if (role == "tool") return type != "execution_output";
  // An assistant message addressed to anything but "all" goes to a tool; only code sent to a tool
  // in kCodeTools stays visible.
  json::Opt recipient = json::get(message, "recipient");
  if (role == "assistant" && json::is_text(recipient) && json::text(recipient) != "all") {
    return !(type == "code" && among(kCodeTools, json::text(recipient)));
  }
  // Everything else shows, including user messages of any content type not in kHiddenContent.
  return false;
}

// Three outcomes: not found (always so when files_ is null) leaves a note under the given name, or
// the id when no name is given; an image becomes an attachment; any other file leaves a note under
// the name find() chose.
void MessageReader::add_file(std::string_view id, std::string_view name, bool is_image, Piece& piece) const {
  std::optional<ExportFiles::Found> found = files_ ? files_->find(id, name) : std::nullopt;
  const std::string_view shown = !name.empty() ? name : id;
  if (!found) {
    append_block(piece.text, note(is_image ? "image not in the export" : "file not in the export", shown));
  } else if (found->image) {
    piece.images.push_back(std::move(*found->image));
  } else {
    append_block(piece.text, note("attached file", found->name));
  }
}

// Words from consecutive text parts are joined by newlines and flushed as one block before each
// file pointer, so text and files keep their order. For parts ["Look", image, "and this"], the
// piece gets "Look", then the image or its note, then "and this".
void MessageReader::add_parts(json::Element content, Piece& piece, std::unordered_set<std::string>& mentioned) const {
  json::Opt parts = json::get(content, "parts");
  if (!json::is_array(parts)) return;
  std::string words;
  auto add_words = [&](std::string_view s) {
    // Blank parts add nothing, so they leave no empty lines between words.
    if (trim_view(s).empty()) return;
    if (!words.empty()) words += '\n';
    words += s;
  };
  for (json::Element part : json::array_of(*parts)) {
    if (json::is_text(part)) {
      add_words(json::text(part));
      continue;
    }
    if (!json::is_object(part)) continue;
    const std::string_view type = json::text(json::get(part, "content_type"));
    if (type == "image_asset_pointer" || type == "file_asset_pointer") {
      append_block(piece.text, words);
      words.clear();
      const std::string id(pointer_id(json::text(json::get(part, "asset_pointer"))));
      // `mentioned` is shared with read()'s attachment loop, so a file both pointed to here and
      // listed in metadata.attachments is added once; empty ids are skipped.
      if (id.empty() || !mentioned.insert(id).second) continue;
      add_file(id, {}, type == "image_asset_pointer", piece);
    } else if (type == "audio_transcription" || type == "text") {
      add_words(json::text(json::get(part, "text")));
    }
    // Other part types (audio streams, widgets of later versions) carry no
    // words to keep.
  }
  append_block(piece.text, words);
}

std::optional<Piece> MessageReader::read(json::Element message) const {
  json::Opt author = json::get(message, "author");
  const std::string_view role = json::text(json::get(author, "role"));
  json::Opt content = json::get(message, "content");
  const std::string_view type = json::text(json::get(content, "content_type"));
  if (hidden(message, role, type)) return std::nullopt;

  Piece piece;
  // Code and its output belong to the answer the person saw.
  piece.role = role == "tool" ? "assistant" : std::string(role);
  std::unordered_set<std::string> mentioned;
  if (content && json::is_object(*content)) {
    if (type == "code") {
      std::string_view language = json::text(json::get(*content, "language"));
      // "unknown" is treated as no language, giving a plain fence.
      if (language == "unknown") language = {};
      const std::string_view code = json::text(json::get(*content, "text"));
      if (!trim_view(code).empty()) piece.text = fenced(language, code);
    } else if (type == "execution_output") {
      const std::string_view output = json::text(json::get(*content, "text"));
      if (!trim_view(output).empty()) piece.text = fenced("", output);
    } else if (json::has(*content, "parts")) {
      add_parts(*content, piece, mentioned);
    } else {
      piece.text = extract_text(content);
    }
  }
  json::Opt meta = json::get(message, "metadata");
  json::Opt attachments = json::get(meta, "attachments");
  if (json::is_array(attachments)) {
    for (json::Element a : json::array_of(*attachments)) {
      // The id in text form; a missing or empty id is skipped like a duplicate.
      const std::string id = json::text_form(json::get(a, "id")).value_or("");
      if (id.empty() || !mentioned.insert(id).second) continue;
      // The first non-empty of the two spellings decides whether the file is added as an image.
      const std::string_view mime = json::text(json::first_non_empty(a, {"mimeType", "mime_type"}));
      add_file(id, json::text(json::get(a, "name")), mime.starts_with("image/"), piece);
    }
  }
  // Checked before timestamp and model are set: a piece left with blank text and no images is
  // dropped entirely.
  if (trim_view(piece.text).empty() && piece.images.empty()) return std::nullopt;
  piece.timestamp = to_iso(json::get(message, "create_time"));
  json::Opt slug = json::get(meta, "model_slug");
  // A message's own non-empty slug wins; the conversation default applies only to assistant
  // pieces.
  if (json::is_text(slug) && !json::text(slug).empty()) {
    piece.model = std::string(json::text(slug));
  } else if (piece.role == "assistant") {
    piece.model = default_model_;
  }
  return piece;
}

}  // namespace

// Detection rests only on "mapping" being an object.
bool is_chatgpt_conversation(json::Element value) { return json::is_object(json::get(value, "mapping")); }

std::optional<Session> chatgpt_session(json::Element conversation, std::string_view fallback_id, ExportFiles* files) {
  json::Opt mapping = json::get(conversation, "mapping");
  if (!json::is_object(mapping)) return std::nullopt;

  std::vector<TreeNode> nodes;
  std::vector<json::Opt> messages;
  // nodes and messages are pushed together and skipped together, so an index from visible_branch
  // indexes both.
  for (auto [key, node] : json::object_of(*mapping)) {
    if (!json::is_object(node)) continue;
    TreeNode n;
    n.id = key;
    json::Opt parent = json::get(node, "parent");
    if (json::is_text(parent)) n.parent = json::text(parent);
    json::Opt message = json::get(node, "message");
    // Only nodes with a message object get a time for choosing the latest leaf.
    if (json::is_object(message)) n.time = json::number(json::get(*message, "create_time"));
    nodes.push_back(n);
    messages.push_back(message);
  }
  json::Opt current = json::get(conversation, "current_node");
  std::optional<std::string_view> leaf;
  // A missing or non-text current_node leaves leaf empty, so visible_branch falls back to the
  // latest leaf.
  if (json::is_text(current)) leaf = json::text(current);

  json::Opt default_slug = json::get(conversation, "default_model_slug");
  // An empty default slug counts as none.
  MessageReader reader(files, json::is_text(default_slug) && !json::text(default_slug).empty()
                                  ? std::optional<std::string>(json::text(default_slug))
                                  : std::nullopt);
  Session session;
  for (size_t i : visible_branch(nodes, leaf)) {
    // Nodes without a message object stay in the path so it stays whole, but give no turn.
    if (!json::is_object(messages[i])) continue;
    std::optional<Piece> piece = reader.read(*messages[i]);
    if (!piece) continue;
    // One answer may be several messages: text, code, its output, more text.
    if (piece->role == "assistant" && !session.turns.empty() && session.turns.back().role == "assistant") {
      Turn& last = session.turns.back();
      append_block(last.content, piece->text);
      for (auto& image : piece->images) last.images.push_back(std::move(image));
      // The last piece that names a model decides the turn's model.
      if (piece->model) last.model = std::move(piece->model);
      continue;
    }
    Turn turn;
    turn.role = std::move(piece->role);
    turn.content = std::move(piece->text);
    turn.timestamp = std::move(piece->timestamp);
    turn.model = std::move(piece->model);
    turn.images = std::move(piece->images);
    session.turns.push_back(std::move(turn));
  }
  if (session.turns.empty()) return std::nullopt;

  session.source = kSource;
  session.editor = kEditor;
  json::Opt id = json::first_non_empty(conversation, {"id", "conversation_id"});
  // "id" is tried before "conversation_id"; fallback_id is used only when neither has a value.
  session.session_id = json::is_empty(id) ? std::string(fallback_id) : json::text_form(id).value_or("");
  json::Opt title = json::get(conversation, "title");
  if (json::is_text(title)) session.title = std::string(json::text(title));
  session.created = to_iso(json::get(conversation, "create_time"));
  return session;
}

}  // namespace quorvel::sources
