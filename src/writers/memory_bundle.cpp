// Memory bundle: a corpus of turns plus a prompt that distils memory files.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "model/instant.h"
#include "model/text.h"
#include "writers/common.h"
#include "writers/formats.h"
#include "writers/json_writer.h"
#include "writers/output_file.h"
#include "writers/writers.h"

namespace quorvel::writers {

namespace fs = std::filesystem;

namespace {

// Blocks are separated by one empty line; a heading or lead-in line and the
// list, paragraph or fence it introduces form one block, with no empty line.
constexpr std::string_view kSynthesisPrompt = R"PROMPT(# Memory Synthesis — Quorvel

You are analysing a chat-history corpus to distil long-term memories for an AI
assistant (for example Claude Code). Produce a small set of high-signal memory
files in the exact format below.

## File format

**MEMORY.md** — an index. One line per memory, under 150 chars:

```
# Memory Index

- [Title](file.md) — one-line hook
```

**Individual memory files** — one per memory, lowercase-snake_case filename, YAML frontmatter:

```
---
name: {short memory name}
description: {specific one-line description used for future relevance ranking}
type: {user | feedback | project | reference}
---

{body}
```

## Memory types
- **user** — who the user is: role, background, knowledge and working
  preferences, so that later explanations fit their level and perspective.
- **feedback** — rules the user corrected, or approaches the user confirmed.
  Lead with the rule, then a **Why:** line (the reason or incident) and a
  **How to apply:** line (when it applies).
- **project** — ongoing work, decisions, deadlines and stakeholders. Lead with
  the fact, then **Why:** and **How to apply:** lines. Turn relative dates
  ("Thursday") into absolute dates.
- **reference** — pointers to external systems (dashboards, trackers,
  documents) and what they are for, so that later sessions know where to look.

## What NOT to save
- Code patterns, conventions, architecture and file paths (derivable from the code).
- Git history and who changed what (git log and git blame are authoritative).
- Debugging fix recipes (the fix is in the code, the context in the commits).
- Short-lived task state, work in progress and bookkeeping of the current conversation.
- Anything that duplicates obvious project documentation.

## Rules
- Aim for **8–20 high-signal memories** total. Quality over quantity.
- Group related facts into one memory.
- Include the **Why** — the reason a rule or fact matters — so that edge cases can be judged later.
- Keep absolute dates, and note versions or identifiers where relevant.
- One memory per topic, even when the corpus repeats it.
- Output nothing but the memory files, with no commentary before or after; separate each file with a single line containing exactly `=== FILE: <filename> ===`.

Example output:
```
=== FILE: MEMORY.md ===
# Memory Index

- [User profile](user_profile.md) — role, background, stack preferences
- [Response style](feedback_responses.md) — terse, no trailing summaries

=== FILE: user_profile.md ===
---
name: User profile
description: Role, background, preferred stack and working style
type: user
---

Body...

=== FILE: feedback_responses.md ===
---
name: Response style preferences
description: Terse responses, no trailing summaries
type: feedback
---

Rule. **Why:** ... **How to apply:** ...
```

## Corpus
The full chat history follows as JSONL, one turn per line. Analyse all of it,
then produce the memory files by the rules above.

---
)PROMPT";

constexpr std::string_view kReadmeHead = "# Memory Bundle\n\n";

// The head of each part after the first: what it is and where it belongs.
constexpr std::string_view kPartHead =
    "# Memory Synthesis — corpus, part {} of {}\n\n"
    "More of the chat-history corpus for the memory synthesis that part 1\n"
    "(SYNTHESIS_PROMPT_with_corpus.md) began. Read it as a continuation of that\n"
    "corpus; produce the memory files only after the last part.\n\n";

constexpr std::string_view kReadmeUsage = R"README(## How to use

### Option 1 — single paste (simple)
1. Open `SYNTHESIS_PROMPT_with_corpus.md`.
2. Copy the whole file into any AI chat (Claude, ChatGPT, Gemini, ...).
3. The AI returns memory files separated by `=== FILE: <name> ===` markers.
4. Save each block to the file of that name in your memory directory.

### Option 2 — separate (for large corpora)
1. Open `SYNTHESIS_PROMPT.md` and paste it into an AI chat.
2. Attach or paste `corpus.jsonl` as the next message.
3. Save each returned memory file the same way, in your memory directory.

## Target

Output matches the Claude Code memory convention (`~/.claude/.../memory/MEMORY.md` index + typed `.md` files with `name`, `description`, `type` frontmatter).
)README";

// Writes the corpus lines, each followed by a line feed. The corpus is made
// again for each file that holds it rather than kept, so that memory does
// not grow with the history.
// The progress of the bundle is that of its first corpus, which the
// caller reports; the second is a copy.
size_t write_corpus(OutputFile& out, const Sessions& sessions, const WriteOptions& options, bool report) {
  size_t lines = 0;
  JsonWriter w(out.buffer(), JsonWriter::Style::OneLine);
  for (const Session& s : sessions) {
    for (const Turn& t : s.turns) {
      w.begin_object();
      write_turn_line_keys(w, s, t, options);
      w.end_object();
      out.write("\n");
      out.flush_if_full();
      ++lines;
    }
    if (report) note_session_written(options);
  }
  return lines;
}

}  // namespace

std::string datetime_now_str() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return std::string(buf, n);
}

namespace {

// "SYNTHESIS_PROMPT_with_corpus_part2.md" for part 2 and on.
fs::path part_path(const fs::path& combined, std::size_t part) {
  fs::path p = combined;
  p.replace_filename(fmt::format("{}_part{}.md", combined.stem().string(), part));
  return p;
}

// The corpus lines of one session, as the corpus file has them.
std::string session_lines(const Session& s, const WriteOptions& options) {
  std::string lines;
  JsonWriter w(lines, JsonWriter::Style::OneLine);
  for (const Turn& t : s.turns) {
    w.begin_object();
    write_turn_line_keys(w, s, t, options);
    w.end_object();
    lines += '\n';
  }
  return lines;
}

// A corpus larger than a chat takes is cut into parts that each fit: the
// first, with the prompt, holds the most recent sessions, and the later
// parts go back in time. A session stays in one part unless it alone is
// larger than a part; a single line larger than a part is a part of its own.
// Gives the paths written, the first part's among them.
std::vector<fs::path> write_parts(const Sessions& sessions, const fs::path& combined, std::size_t budget,
                                  const WriteOptions& options) {
  std::vector<std::size_t> order(sessions.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::optional<Instant>> when(sessions.size());
  for (std::size_t i = 0; i < sessions.size(); ++i) when[i] = session_time_of(sessions[i]);
  // Newest first; sessions without a time go last, in their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (when[a] && when[b]) return *when[a] > *when[b];
    return when[a].has_value() && !when[b].has_value();
  });

  // The parts' contents are laid out before anything is written: the head
  // of each part names how many there are. Each part is a list of pieces of
  // session lines (session index, first byte, length).
  struct Piece {
    std::size_t session;
    std::size_t from, length;
  };
  constexpr std::string_view kFenceOpen = "\n```jsonl\n";
  constexpr std::string_view kFenceClose = "```\n";
  const std::size_t first_room = kSynthesisPrompt.size() + kFenceOpen.size() + kFenceClose.size();
  const std::size_t later_room = kPartHead.size() + 8 + kFenceOpen.size() + kFenceClose.size();
  std::vector<std::vector<Piece>> parts(1);
  std::size_t used = first_room;
  const auto room = [&] { return budget > used ? budget - used : 0; };
  const auto next_part = [&] {
    parts.emplace_back();
    used = later_room;
  };
  for (std::size_t idx : order) {
    const std::string lines = session_lines(sessions[idx], options);
    if (lines.empty()) continue;
    if (lines.size() > room() && !parts.back().empty()) next_part();
    // A session larger than what is left is cut between its lines.
    std::size_t from = 0;
    while (from < lines.size()) {
      std::size_t take = lines.size() - from;
      if (take > room()) {
        const std::size_t limit = from + room();
        const std::size_t cut = lines.rfind('\n', limit == 0 ? 0 : limit - 1);
        take = cut == std::string::npos || cut < from ? lines.find('\n', from) + 1 - from : cut + 1 - from;
      }
      parts.back().push_back(Piece{idx, from, take});
      used += take;
      from += take;
      if (from < lines.size()) next_part();
    }
  }

  std::vector<fs::path> written;
  std::size_t last_session = sessions.size();
  std::string lines;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const fs::path path = p == 0 ? combined : part_path(combined, p + 1);
    OutputFile out(path, OutputFile::Lines::Readable);
    out.write(p == 0 ? kSynthesisPrompt : std::string_view(fmt::format(kPartHead, p + 1, parts.size())));
    out.write(kFenceOpen);
    if (parts[p].empty()) out.write("\n");
    for (const Piece& piece : parts[p]) {
      if (piece.session != last_session) {
        lines = session_lines(sessions[piece.session], options);
        last_session = piece.session;
      }
      out.write(std::string_view(lines).substr(piece.from, piece.length));
      out.flush_if_full();
    }
    out.write(kFenceClose);
    out.commit();
    written.push_back(path);
  }
  return written;
}

}  // namespace

Paths write_memory_bundle(const Sessions& sessions, const fs::path& base, bool /*merged*/,
                          const WriteOptions& options) {
  const fs::path folder = *own_folder(*find_format("memory"), base);
  make_dirs(folder);
  // Fixed names: the bundle's README and people's own pipelines open them.
  fs::path prompt = folder / "SYNTHESIS_PROMPT.md";
  fs::path combined = folder / "SYNTHESIS_PROMPT_with_corpus.md";
  fs::path corpus = folder / "corpus.jsonl";
  fs::path readme = folder / "README.md";

  size_t turns = 0;
  std::uint64_t corpus_bytes = 0;
  {
    OutputFile out(corpus, OutputFile::Lines::Platform);
    turns = write_corpus(out, sessions, options, true);
    // An empty corpus is still one line feed.
    if (turns == 0) out.write("\n");
    out.commit();
    std::error_code ec;
    corpus_bytes = fs::file_size(corpus, ec);
  }
  {
    OutputFile out(prompt, OutputFile::Lines::Readable);
    out.write(kSynthesisPrompt);
    out.write("\n(Corpus will be provided separately.)\n");
    out.commit();
  }
  const std::size_t budget = options.bundle_tokens * kBytesPerToken;
  std::vector<fs::path> parts;
  if (kSynthesisPrompt.size() + corpus_bytes + 16 <= budget) {
    OutputFile out(combined, OutputFile::Lines::Readable);
    out.write(kSynthesisPrompt);
    out.write("\n```jsonl\n");
    // With no turns the fence still encloses one empty line.
    if (write_corpus(out, sessions, options, false) == 0) out.write("\n");
    out.write("```\n");
    out.commit();
    parts.push_back(combined);
  } else {
    parts = write_parts(sessions, combined, budget, options);
  }
  {
    OutputFile out(readme, OutputFile::Lines::Readable);
    out.write(kReadmeHead);
    out.write(fmt::format("- **{}** sessions · **{}** turns\n", sessions.size(), turns));
    out.write(fmt::format("- Generated by Quorvel on {}\n\n", datetime_now_str()));
    if (parts.size() > 1) {
      out.write(fmt::format(
          "The corpus is larger than a chat takes at once (about {} tokens a message), so it comes in {} parts:\n"
          "paste `SYNTHESIS_PROMPT_with_corpus.md` first (the prompt and the most recent sessions), then\n"
          "`{}` up to `{}` in order, each as a message of its own. Each part goes further back in time.\n\n",
          thousands(options.bundle_tokens), parts.size(), parts[1].filename().string(),
          parts.back().filename().string()));
    }
    out.write(kReadmeUsage);
    out.commit();
  }
  Paths written{prompt};
  written.insert(written.end(), parts.begin(), parts.end());
  written.push_back(corpus);
  written.push_back(readme);
  return written;
}

}  // namespace quorvel::writers
