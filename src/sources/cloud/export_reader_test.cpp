/*
 * Tests drive read_export over fixture folders, zips packed from them, lone files and documents
 * written into temporary folders, then compare what comes back: sessions rendered one line per
 * session and per turn by brief, the notices in the order files were read, and the passed-over and
 * problem lists. read collects the notices through the FileNotice callback, and zip_folder packs a
 * folder so that the zip and folder paths can be checked against one expected text. Each test
 * writes its inputs first, then reads them, so files and environment must be in place before read
 * is called.
 */
#include "sources/cloud/export_reader.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/file_budget.h"
#include "sources/cloud/export_files.h"
#include "sources/cloud/shape.h"
#include "support/test_support.h"

namespace quorvel::sources {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

// Root of the per-service fixture folders, under the test data directory given at build time.
const fs::path kData = fs::path(QUORVEL_TEST_DATA) / "cloud";

// One line for the session and one per turn; line breaks in the text as "⏎".
std::string brief(const Session& s) {
  // Header line: source, id, title in quotes and creation time, each missing optional shown as "-"
  // so that absent and empty values stay distinct in the expected text.
  std::string out = s.source + " " + s.session_id + " \"" + s.title.value_or("-") + "\" " + s.created.value_or("-");
  out += '\n';
  for (const Turn& t : s.turns) {
    std::string content = t.content;
    // The search restarts at the replaced position, which works because "⏎" holds no newline; a
    // turn "a\nb" renders as "a⏎b".
    for (size_t at = content.find('\n'); at != std::string::npos; at = content.find('\n', at)) {
      content.replace(at, 1, "⏎");
    }
    // The model is shown in brackets only when the turn has one, e.g. "assistant[gpt-4]", and a
    // missing timestamp as "-".
    out += "  " + t.role + (t.model ? "[" + *t.model + "]" : "") + " " + t.timestamp.value_or("-") + ": " + content;
    // Each image is appended as "{mime alt}", so both its type and the original name found for it
    // are checked.
    for (const ImageAttachment& i : t.images) out += " {" + i.mime + " " + i.alt.value_or("-") + "}";
    out += '\n';
  }
  return out;
}

std::string brief(const std::vector<Session>& sessions) {
  std::string out;
  for (const auto& s : sessions) out += brief(s);
  return out;
}

// Pairs the load result with the notices, which arrive as files are about to be read, so their
// order is the reading order.
struct Loaded {
  ExportLoad load;
  std::vector<std::string> notices;
};

Loaded read(const fs::path& path) {
  Loaded l;
  // Each notice is kept as "name (label)", e.g. "conversations.json (ChatGPT export)".
  l.load = read_export(path, [&](std::string_view name, std::string_view label) {
    l.notices.push_back(std::string(name) + " (" + std::string(label) + ")");
  });
  return l;
}

// Packs the folder's files into a zip (stored names relative to it).
fs::path zip_folder(const fs::path& folder, const fs::path& zip_path) {
  int err = 0;
  // ZIP_TRUNCATE starts the archive empty even when the path already holds a zip from an earlier
  // case.
  zip_t* z = zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    // Offsets 0 and -1 take the whole file as the member's bytes.
    zip_source_t* src = zip_source_file(z, e.path().c_str(), 0, -1);
    // Stored names are relative with "/" separators, so nested files keep a "/" in their member
    // names as the reader sees them.
    zip_file_add(z, e.path().lexically_relative(folder).generic_string().c_str(), src, ZIP_FL_OVERWRITE);
  }
  // The archive is written only on close, so a non-zero result means no usable zip.
  EXPECT_EQ(zip_close(z), 0);
  return zip_path;
}

// The expected text shared by the folder, zip and lone-file reads of the same ChatGPT fixture.
const char* const kChatGptSessions =
    "chatgpt conv-branch \"Branches\" 2024-01-01T00:00:00.500000+00:00\n"
    "  user 2024-01-01T00:00:01.250000+00:00: First question\n"
    "  assistant[gpt-4] 2024-01-01T00:00:03+00:00: New answer\n"
    "  user 2024-01-01T00:00:07+00:00: Second question\n"
    "  assistant[gpt-4o] 2024-01-01T00:00:10+00:00: Second answer\n"
    "chatgpt conv-tools \"-\" 2024-01-01T00:01:40+00:00\n"
    "  user 2024-01-01T00:01:41+00:00: Compute and search\n"
    "  assistant[gpt-4o] 2024-01-01T00:01:44+00:00: ```python⏎print(6*7)⏎```⏎⏎```⏎42⏎```⏎⏎The answer is 42.\n"
    "chatgpt conv-images \"Pictures\" -\n"
    "  user 2024-01-01T00:03:21+00:00: [image not in the export: file_missing99]⏎⏎spoken words⏎What are these?⏎⏎"
    "[attached file: notes.pdf]⏎⏎[file not in the export: gone.zip] {image/jpeg dog.jpg} {image/png cat.png}\n"
    "  assistant 2024-01-01T00:03:22+00:00: A cat and a dog.\n"
    "chatgpt conv-noleaf \"No current node\" -\n"
    "  user 1970-01-01T00:00:10+00:00: Q\n"
    "  assistant 1970-01-01T00:00:30+00:00: LATE\n"
    "chatgpt conv-broken \"Broken\" -\n"
    "  assistant 1970-01-01T00:00:05+00:00: Orphan answer\n";

TEST(ChatGptExport, FolderGivesTheVisibleBranchOfEachConversation) {
  Loaded l = read(kData / "chatgpt");
  ASSERT_EQ(l.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(brief(l.load.read.sessions), kChatGptSessions);
  // Only conversations.json is announced; user.json matches no kind that holds conversations and
  // lands in passed_over instead.
  EXPECT_EQ(l.notices, std::vector<std::string>{"conversations.json (ChatGPT export)"});
  EXPECT_EQ(l.load.read.passed_over, std::vector<std::string>{"user.json"});
  EXPECT_TRUE(l.load.read.problems.empty());
}

TEST(ChatGptExport, ZipAndLoneFileReadTheSameAndFindTheImages) {
  TempDir tmp;
  // The zip holds the same files as the folder, so both must render to kChatGptSessions.
  const fs::path zip = zip_folder(kData / "chatgpt", tmp / "export.zip");
  Loaded from_zip = read(zip);
  ASSERT_EQ(from_zip.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(brief(from_zip.load.read.sessions), kChatGptSessions);
  Loaded from_file = read(kData / "chatgpt" / "conversations.json");
  ASSERT_EQ(from_file.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(brief(from_file.load.read.sessions), kChatGptSessions);

  // The images' bytes are reached through the export, a zip's copied out.
  const Turn& pictures = from_zip.load.read.sessions[2].turns[0];
  ASSERT_EQ(pictures.images.size(), 2u);
  auto copy = from_zip.load.read.files->locate(pictures.images[1]);
  ASSERT_TRUE(copy);
  // From a zip the located image is a copy written out, checked here by the PNG signature at its
  // start.
  EXPECT_TRUE(quorvel::testing::read_file(*copy).starts_with("\x89PNG"));
  auto in_folder = from_file.load.read.files->locate(from_file.load.read.sessions[2].turns[0].images[1]);
  ASSERT_TRUE(in_folder);
  // In the folder the image is the export's own .dat file, while its original name came from the
  // export's list of file names.
  EXPECT_EQ(in_folder->filename(), "file_00aa11.dat");
  // A path outside the export's members is not located.
  EXPECT_FALSE(from_zip.load.read.files->locate(ImageAttachment{"image/png", std::nullopt, "/etc/passwd", {}}));
}

TEST(ChatGptExport, OneSplitPartBringsTheOthers) {
  // Naming part 001 alone brings part 000 too: the siblings matching the split stem are gathered
  // and sorted, so 000 is announced first.
  Loaded l = read(kData / "chatgpt-split" / "conversations-001.json");
  ASSERT_EQ(l.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(l.notices, (std::vector<std::string>{"conversations-000.json (ChatGPT export)",
                                                 "conversations-001.json (ChatGPT export)"}));
  ASSERT_EQ(l.load.read.sessions.size(), 2u);
  EXPECT_EQ(l.load.read.sessions[0].session_id, "conv-branch");
  EXPECT_EQ(l.load.read.sessions[1].session_id, "conv-tools");
}

TEST(ClaudeAiExport, TextBlocksAttachmentsAndTheSingleConversationTree) {
  Loaded bulk = read(kData / "claude-ai" / "conversations.json");
  ASSERT_EQ(bulk.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(brief(bulk.load.read.sessions),
            "claude c-1 \"Blocks\" 2024-12-01T10:00:00Z\n"
            "  user 2024-12-01T10:00:00Z: Look at this⏎⏎````notes.txt⏎line one⏎```⏎line two⏎````⏎⏎"
            "[file not in the export: photo.jpg]\n"
            "  assistant 2024-12-01T10:01:00Z: First part.⏎⏎Second part.\n"
            "claude c-2 \"-\" 2024-12-02T10:00:00Z\n"
            "  user 2024-12-02T10:00:00Z: Old export text\n"
            "  assistant 2024-12-02T10:00:05Z: Old answer\n");
  // A file holding one conversation object rather than a list, read in the single layout.
  Loaded single = read(kData / "claude-ai" / "single-conversation.json");
  EXPECT_EQ(brief(single.load.read.sessions),
            "claude c-single \"Tree\" 2024-10-29T15:59:18Z\n"
            "  user 2024-10-29T16:00:00Z: Question\n"
            "  assistant[claude-3-5-sonnet] -: Kept answer\n");
}

TEST(GrokExport, BranchFromTheLeafTimesFromMillisecondsAndAssets) {
  TempDir tmp;
  // Grok is read from a zip packed on the fly, so its assets are reached as zip members.
  Loaded l = read(zip_folder(kData / "grok", tmp / "grok.zip"));
  ASSERT_EQ(l.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(brief(l.load.read.sessions),
            "grok g-1 \"Grok tree\" 2025-01-01T00:00:00.000Z\n"
            "  user 2025-01-01T00:00:00+00:00: Tell me a joke\n"
            "  assistant[grok-3] 2025-01-01T00:00:02.500000+00:00: A better joke\n"
            "  user 2025-01-01T00:00:03+00:00: Another⏎⏎[file not in the export: asset-gone] {image/png content}\n"
            "grok g-2 \"No leaf\" -\n"
            "  user 2001-09-09T01:46:40+00:00: Hi\n"
            "  assistant 2001-09-09T01:46:41+00:00: Hello\n");
}

TEST(GeminiTakeout, PromptedRecordsGroupedByConversation) {
  // One activity file in which the grouped records become one session each; the lone record's
  // session id carries its time, as the expected text shows.
  Loaded l = read(kData / "gemini-takeout" / "MyActivity.json");
  ASSERT_EQ(l.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(l.notices, std::vector<std::string>{"MyActivity.json (Gemini Takeout activity)"});
  EXPECT_EQ(brief(l.load.read.sessions),
            "gemini activity-2024-01-15T12:00:00.000Z \"-\" 2024-01-15T12:00:00.000Z\n"
            "  user 2024-01-15T12:00:00.000Z: a lone question\n"
            "  assistant 2024-01-15T12:00:00.000Z: Lone reply — done\n"
            "gemini abc123 \"-\" 2024-02-01T08:30:00.000Z\n"
            "  user 2024-02-01T08:30:00.000Z: first question⏎⏎[attached file: chart.png]\n"
            "  assistant 2024-02-01T08:30:00.000Z: First reply⏎on two lines\n"
            "  user 2024-02-01T09:00:00.000Z: second question\n"
            "  assistant 2024-02-01T09:00:00.000Z: Second & final reply⏎- one⏎- two\n");
}

TEST(ExportRead, PromptAnswersAndOtherFilesAreNoExport) {
  TempDir tmp;
  // A list whose entries match no kind, an object of no kind, a file that does not open like JSON
  // and a path that does not exist must all come back as NotExport.
  quorvel::testing::write_file(tmp / "answer.json", R"([{"source":"chatgpt","turns":[{"content":"hi"}]}])");
  quorvel::testing::write_file(tmp / "other.json", R"({"a": 1})");
  quorvel::testing::write_file(tmp / "text.txt", "not json");
  for (const char* name : {"answer.json", "other.json", "text.txt", "missing.json"}) {
    EXPECT_EQ(read(tmp / name).load.status, ExportLoad::Status::NotExport) << name;
  }
}

TEST(ExportRead, DamagedZipsAndMembersAreNamed) {
  TempDir tmp;
  // A zip signature followed by junk cannot be opened as a zip: the load fails and the error names
  // the file.
  quorvel::testing::write_file(tmp / "cut.zip", std::string("PK\x03\x04", 4) + "truncated");
  Loaded cut = read(tmp / "cut.zip");
  EXPECT_EQ(cut.load.status, ExportLoad::Status::Failed);
  EXPECT_NE(cut.load.error.find("cut.zip"), std::string::npos) << cut.load.error;

  // One good file, one cut short, one entry that is no conversation.
  quorvel::testing::write_file(
      tmp / "x/good.json",
      R"([{"id":"a","mapping":{"n":{"message":{"author":{"role":"user"},"content":{"parts":["hi"]}}}}}])");
  // A list cut inside its third entry, after a conversation with an empty mapping and a bare
  // number.
  quorvel::testing::write_file(tmp / "x/bad.json", R"([{"id":"b","mapping":{}}, 7, {"id":"c","mapping":{"n":{"mess)");
  Loaded l = read(zip_folder(tmp / "x", tmp / "x.zip"));
  // bad.json sorts before good.json, yet only its problems appear: one for the cut end and one
  // counting the single complete unit that could not be read.
  ASSERT_EQ(l.load.status, ExportLoad::Status::Ok);
  EXPECT_EQ(l.load.read.sessions.size(), 1u);
  EXPECT_EQ(l.load.read.problems, (std::vector<std::string>{"bad.json: ends before its last entry is complete",
                                                            "bad.json: 1 entries could not be read"}));
}

TEST(ExportRead, ZipMembersPackedTighterThanAnyExportAreRefusedByName) {
  TempDir tmp;
  int err = 0;
  zip_t* z = zip_open((tmp / "bomb.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // 8 MiB of '0' bytes, which bzip2 packs far tighter than 100:1.
  static const std::string kZeros(std::size_t{8} << 20, '0');
  // Deflate packs text well, yet far from 100:1; a small member's ratio costs nothing.
  static const std::string kText = [] {
    std::string text = "[";
    // Numbers spread by i * 7919 % 100003 keep the text from repeating, so it packs well but far
    // below 100:1; the loop stops at 2 MiB.
    for (int i = 0; text.size() < (std::size_t{2} << 20); ++i)
      text += "\"turn " + std::to_string(i * 7919 % 100003) + "\",";
    return text + "0]";
  }();
  // 512 KiB of spaces: tightly packed but small, and the test expects its read to succeed.
  static const std::string kSmall = "[" + std::string(std::size_t{512} << 10, ' ') + "]";
  const std::pair<const char*, const std::string*> members[] = {
      {"conversations.json", &kZeros}, {"text.json", &kText}, {"small.json", &kSmall}, {"blank.png", &kZeros}};
  for (const auto& [name, bytes] : members) {
    zip_int64_t i = zip_file_add(z, name, zip_source_buffer(z, bytes->data(), bytes->size(), 0), 0);
    // Every member, including blank.png with the same zeros, is packed with bzip2 at level 9.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_BZIP2, 9);
  }
  ASSERT_EQ(zip_close(z), 0);

  std::string error;
  std::unique_ptr<ExportFiles> files = ExportFiles::open_zip(tmp / "bomb.zip", error);
  ASSERT_TRUE(files) << error;
  const ExportFiles::Member& bomb = files->members()[0];
  std::string out;
  EXPECT_FALSE(files->read(0, kMaxExportJsonBytes, out, error));
  const std::string refused = error;
  // The ratio is integer division of size by packed size; 8 << 20 is 8388608 bytes, shown as "8.4
  // MB".
  EXPECT_EQ(refused, "packed " + std::to_string(bomb.size / bomb.packed) +
                         ":1, tighter than the 100:1 an export's files pack (8.4 MB from " +
                         file_size_text(bomb.packed) + ")");
  // The test expects members 1 to 3, text.json, small.json and blank.png, to read without refusal.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_TRUE(files->read(i, kMaxExportJsonBytes, out, error)) << files->members()[i].name << ": " << error;
  }

  Loaded l = read(tmp / "bomb.zip");
  ASSERT_EQ(l.load.status, ExportLoad::Status::Ok);
  ASSERT_EQ(l.load.read.problems.size(), 1u);
  // Reading the whole zip reports the refusal under the member's name, and blank.png, not being
  // .json, is never read as a conversation file.
  EXPECT_EQ(l.load.read.problems[0], "conversations.json: " + refused);
}

TEST(ExportRead, AMemberBeyondTheMemoryBudgetIsRefusedBeforeItIsRead) {
  TempDir tmp;
  quorvel::testing::write_file(tmp / "x/conversations.json", "[" + std::string(2000, ' ') + "]");
  // The budget comes from the environment for this scope only: 1024 bytes, while the member holds
  // 2002 bytes, shown as "2.0 KB".
  const quorvel::testing::ScopedEnv budget("QUORVEL_FILE_BUDGET", "1024");
  Loaded l = read(zip_folder(tmp / "x", tmp / "x.zip"));
  EXPECT_EQ(l.load.read.problems,
            std::vector<std::string>{"conversations.json: larger than the 1 KiB a file may take (2.0 KB)"});
}

TEST(ExportRead, EveryConversationIsKeptWhateverItsIdOrItsBytes) {
  TempDir tmp;
  const auto entry = [](std::string_view id, std::string_view title) {
    return R"({"id":")" + std::string(id) + R"(","title":")" + std::string(title) +
           R"(","mapping":{"n":{"message":{"author":{"role":"user"},"content":{"parts":["hi )" + std::string(title) +
           R"("]}}}}})";
  };
  // Copies of one id, the name a suffix would take, and a raw 0xFF byte.
  quorvel::testing::write_file(tmp / "conversations.json", "[" + entry("d", "one") + "," + entry("d", "two") + "," +
                                                               entry("d_2", "taken") + "," + entry("d", "three") + "," +
                                                               entry("odd", "caf\xff") + "]");
  Loaded l = read(tmp / "conversations.json");
  ASSERT_EQ(l.load.status, ExportLoad::Status::Ok);
  EXPECT_TRUE(l.load.read.problems.empty());
  std::vector<std::string> got;
  for (const Session& s : l.load.read.sessions)
    got.push_back(s.session_id + " " + s.title.value_or("-") + " " + s.turns[0].content);
  EXPECT_EQ(got, (std::vector<std::string>{"d one hi one", "d_3 two hi two", "d_2 taken hi taken", "d_4 three hi three",
                                           "odd caf\uFFFD hi caf\uFFFD"}));
}

// One entry of each kind that holds conversations, for the layouts below.
const std::map<std::string_view, std::string_view> kSampleEntries = {
    {"ChatGPT export",
     R"({"id":"k","mapping":{"n":{"message":{"author":{"role":"user"},"content":{"parts":["hi"]}}}}})"},
    {"Claude.ai export", R"({"uuid":"k","chat_messages":[{"sender":"human","text":"hi"}]})"},
    {"Grok export",
     R"({"conversation":{"id":"k"},"responses":[{"response":{"_id":"r","sender":"human","message":"hi"}}]})"},
    {"Gemini Takeout activity",
     R"({"header":"Gemini Apps","title":"Prompted hi","time":"2024-01-15T12:00:00.000Z","safeHtmlItem":[{"html":"yo"}]})"},
};

// A kind's document is read in the layouts its row allows, to the same
// sessions, and is no export in the others.
TEST(ExportKinds, EachKindIsToldInTheLayoutsItsRowAllows) {
  TempDir tmp;
  for (const ExportKind& kind : export_kinds()) {
    // Kinds without a reader only mark files to pass over, so there is nothing to read for them.
    if (!kind.reader) continue;  // passed over: their documents hold no conversations to read
    SCOPED_TRACE(kind.label);
    const auto sample = kSampleEntries.find(kind.label);
    ASSERT_NE(sample, kSampleEntries.end()) << "no sample entry for this kind";
    const std::string entry(sample->second);
    // The single layout is expected to be told only when the kind lists at least one non-empty
    // single key.
    const bool single = std::any_of(kind.single_keys.begin(), kind.single_keys.end(),
                                    [](std::string_view key) { return !key.empty(); });
    const struct {
      std::string_view layout;
      std::string doc;
      bool told;
    } cases[] = {
        {"list", "[" + entry + "]", true},
        {"single", entry, single},
        {"wrapped", "{\"" + std::string(kWrapKey) + "\": [" + entry + "]}", kind.wrapped},
        {"keyed", "{\"k\": " + entry + "}", kind.keyed},
    };
    std::string first;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.layout);
      quorvel::testing::write_file(tmp / "doc.json", c.doc);
      Loaded got = read(tmp / "doc.json");
      if (!c.told) {
        EXPECT_EQ(got.load.status, ExportLoad::Status::NotExport);
        continue;
      }
      ASSERT_EQ(got.load.status, ExportLoad::Status::Ok);
      EXPECT_EQ(got.notices, std::vector<std::string>{"doc.json (" + std::string(kind.label) + ")"});
      EXPECT_TRUE(got.load.read.problems.empty());
      ASSERT_FALSE(got.load.read.sessions.empty());
      // The list layout comes first and is always expected to be told, so its rendering is the one
      // the other layouts must match.
      if (first.empty()) first = brief(got.load.read.sessions);
      EXPECT_EQ(brief(got.load.read.sessions), first);
    }
  }
}

// The public samples: an extra check, skipped without them.
TEST(CloudExportSamples, EveryRealSampleReads) {
  // These checks need sample exports beside the checkout and are skipped when they are absent.
  if (!quorvel::testing::have_realworld()) GTEST_SKIP() << "no real-world samples beside the checkout";
  const fs::path dir = fs::path(QUORVEL_REALWORLD) / "cloud-exports";
  Loaded branch = read(dir / "chatgpt" / "mitkury_example-conversation-with-branch.json");
  ASSERT_EQ(branch.load.read.sessions.size(), 1u);
  const Session& s = branch.load.read.sessions[0];
  ASSERT_EQ(s.turns.size(), 4u);
  // Turns 2 and 3 come from the visible branch, including the model recorded on the answer.
  EXPECT_EQ(s.turns[2].content, "How do I write a function in JavaScript?");
  EXPECT_EQ(s.turns[3].model, "gpt-4");

  Loaded edges = read(dir / "chatgpt" / "2015pulsar_fixtures-conversations-edge-cases.json");
  std::string all = brief(edges.load.read.sessions);
  // The active answer and non-Latin text must survive, while the old branch and the hidden system
  // and tool messages must not appear.
  EXPECT_NE(all.find("NEW ACTIVE ANSWER"), std::string::npos);
  EXPECT_NE(all.find("Здравствуйте"), std::string::npos);
  EXPECT_NE(all.find("Visible text"), std::string::npos);
  for (const char* hidden : {"OLD BRANCH ANSWER", "Hidden system", "Hidden tool"}) {
    EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
  }
  Loaded hardening = read(dir / "chatgpt" / "2015pulsar_fixtures-hardening.json");
  all = brief(hardening.load.read.sessions);
  // Only the visible final answer is kept; tool commands, tool results and private content stay
  // out of the turns.
  EXPECT_NE(all.find("VISIBLE FINAL ANSWER"), std::string::npos);
  for (const char* hidden : {"INTERNAL BROWSER COMMAND", "TOOL RESULT", "PRIVATE"}) {
    EXPECT_EQ(all.find(hidden), std::string::npos) << hidden;
  }

  Loaded claude = read(dir / "claude-ai" / "osteele_conversations.json");
  EXPECT_EQ(claude.load.read.sessions.size(), 2u);
  Loaded bakery = read(dir / "claude-ai" / "osteele_claude-bakery-chat.json");
  ASSERT_EQ(bakery.load.read.sessions.size(), 1u);
  EXPECT_EQ(bakery.load.read.sessions[0].turns.size(), 4u);
  Loaded gemini = read(dir / "gemini-takeout" / "knowledgemaxxing_MyActivity.json");
  ASSERT_EQ(gemini.load.read.sessions.size(), 1u);
  // The Gemini sample yields one session whose first turn is the prompt's text.
  EXPECT_EQ(gemini.load.read.sessions[0].turns[0].content, "what should I read to understand progress studies");
}

}  // namespace
}  // namespace quorvel::sources
