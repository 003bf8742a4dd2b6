/*
 * Holds one constant table of output formats; each row bundles its picker label, key, file suffix,
 * README guide text, writer function and flags, and the writers and the picker both read it. The
 * functions below read only that table and path arithmetic, with no other state. A caller takes a
 * row from formats() or find_format(), then derives paths from the same base path the row's writer
 * is given. write_html itself calls own_folder(*find_format("html"), base) and dereferences both
 * results, so the "html" row must keep that key and a folder value.
 */
#include "writers/formats.h"

#include "writers/output_file.h"

namespace quorvel::writers {

namespace {

// In the order they are offered and run. A new format is one row here and
// its writer.
//
// The guides are fixed texts: every README an export wrote carries them,
// and people and scripts compare a folder's README with the program's. They
// name the schemas as first published (the JSON Lines "ts", the CSV's five
// columns, the bundle's PROMPT.md and CORPUS.md), not the keys and names the
// writers use today; a change here would make every older README read as a
// different format. Say more in the README's own text, not here.
constexpr Format kFormats[] = {
    {.label = "jsonl (AI-ingestable, one turn per line)",
     .key = "jsonl",
     .suffix = ".jsonl",
     .guide = "JSONL  \u00b7  AI-ingestable, one turn per line\n"
              "  Best for: scripts, embeddings, retrieval (RAG) pipelines, fine-tuning\n"
              "  preparation.\n"
              "  \u2022 LangChain / LlamaIndex: load with JSONLoader, one record per turn.\n"
              "  \u2022 OpenAI fine-tuning: convert the role/content pairs into the\n"
              "    chat-completions training schema.\n"
              "  \u2022 Don't paste it raw into ChatGPT or Claude; use the Markdown export\n"
              "    for that. JSONL is for tooling.\n"
              "  Schema:  {\"session_id\": str, \"role\": \"user|assistant\",\n"
              "            \"content\": str, \"ts\": iso8601, ...}\n",
     .write = write_jsonl,
     .saves_images = true,
     .cost = 3,
     .ticked = true},
    {.label = "json (full structured)",
     .key = "json",
     .suffix = ".json",
     .guide = "JSON  \u00b7  Full structured export\n"
              "  Best for: programmatic consumers, archival, custom interfaces.\n"
              "  \u2022 One file holds one array of sessions, each with its full turn history.\n"
              "  \u2022 Pretty-printed, so it is safe to diff and keep under version control.\n"
              "  \u2022 For a chat interface, the OpenAI messages format below is the\n"
              "    better choice.\n"
              "  Schema:  [{\"session\": {...}, \"turns\": [{...}]}]\n",
     .write = write_json,
     .saves_images = true,
     .cost = 1},
    {.label = "markdown (human-readable)",
     .key = "md",
     .suffix = ".md",
     .guide = "Markdown  \u00b7  Human-readable, AI-friendly\n"
              "  Best for: ChatGPT Projects, Claude Projects, Cursor docs, NotebookLM,\n"
              "  Obsidian, anywhere that takes prose.\n"
              "  \u2022 Drop the .md files in as project knowledge or attachments.\n"
              "  \u2022 Tell the new model:\n"
              "      \"These are prior conversations from another AI tool. Use them as\n"
              "       background context. Don't summarize them unless I ask. Just keep\n"
              "       them in mind while helping me.\"\n"
              "  \u2022 Each file is one session; headings mark the turns.\n",
     .folder = "",
     .folder_note = "Markdown, one file per session",
     .write = write_markdown,
     .saves_images = true,
     .cost = 4},
    {.label = "txt (plain concat)",
     .key = "txt",
     .suffix = ".txt",
     .guide = "TXT  \u00b7  Plain concatenated text\n"
              "  Best for: a quick read-through, search, and AI tools that refuse\n"
              "  Markdown or JSON.\n"
              "  \u2022 No structure: every turn run together, with role labels.\n",
     .write = write_txt,
     .cost = 2},
    {.label = "csv (spreadsheet)",
     .key = "csv",
     .suffix = ".csv",
     .guide = "CSV  \u00b7  Spreadsheet-ready\n"
              "  Best for: filtering, statistics, training-data preparation, BI tools.\n"
              "  \u2022 One row per turn.\n"
              "  \u2022 Columns: session_id, ts, role, content, source.\n"
              "  \u2022 Opens in Excel, Numbers, Google Sheets or any data-frame library.\n",
     .write = write_csv,
     .cost = 3},
    {.label = "openai-messages.json (API-ready)",
     .key = "openai",
     .suffix = ".openai.json",
     .guide = "OpenAI messages JSON  \u00b7  API-ready\n"
              "  Best for: replaying conversations through the OpenAI API or any\n"
              "  compatible chat-completions endpoint.\n"
              "  \u2022 Each file is a list of {role, content} objects, ready to pass as\n"
              "    the messages of a chat-completions request.\n"
              "  \u2022 Compatible with Anthropic, Groq, OpenRouter, vLLM, Ollama, LM Studio\n"
              "    and most local inference servers.\n",
     .write = write_openai,
     .cost = 1,
     .for_ai_service = true},
    {.label = "memory-bundle (AI memory-ready — prompt + corpus)",
     .key = "memory",
     // The bundle's file names are fixed: its README and people's own
     // pipelines open them by name.
     .folder_holds = {"SYNTHESIS_PROMPT.md", "corpus.jsonl"},
     .guide = "Memory bundle  \u00b7  AI memory-ready (prompt + corpus)\n"
              "  Best for: bootstrapping a new AI session with prior context.\n"
              "  \u2022 A folder containing PROMPT.md (instructions for the model) and\n"
              "    CORPUS.md (the conversation history, stitched together).\n"
              "  \u2022 Workflow: open a new chat, paste PROMPT.md first, then attach\n"
              "    CORPUS.md. The model has the history loaded.\n"
              "  \u2022 Works with ChatGPT, Claude, Gemini, Cursor and Cody.\n",
     .folder = "_memory",
     .folder_note = "memory bundle: synthesis prompt, prompt with corpus, corpus",
     .write = write_memory_bundle,
     .cost = 2,
     .for_ai_service = true},
    {.label = "html (browsable archive)",
     .key = "html",
     .folder_holds = {"index.html", "sessions"},
     .guide = "HTML archive  \u00b7  Browsable and searchable\n"
              "  Best for: finding a conversation again, reading it with code and images.\n"
              "  \u2022 Open index.html in a browser, straight from the folder: no server and\n"
              "    no network needed.\n"
              "  \u2022 A list of every session with filters by source and project, a search\n"
              "    through every word, and charts of the history by month and project.\n"
              "  \u2022 Each session is a page of its own, with code blocks, tables and\n"
              "    images.\n",
     .folder = "_html",
     .folder_note = "HTML archive: open index.html in a browser",
     .write = write_html,
     .saves_images = true,
     .cost = 12},
};

}  // namespace

// The span views the static array, so it stays valid for the whole run and keeps the table's
// order: jsonl, json, md, txt, csv, openai, memory, html.
std::span<const Format> formats() { return kFormats; }

// Linear scan over the eight rows, in table order.
const Format* find_format(std::string_view key) {
  for (const Format& f : kFormats) {
    // Exact, case-sensitive comparison: "MD" or " md" finds nothing. Had two rows the same key,
    // the earlier one would win.
    if (f.key == key) return &f;
  }
  // Callers must check for null before use; the returned pointer, when set, points into the static
  // table and never dangles.
  return nullptr;
}

// Only rows that set folder get one: md (""), memory ("_memory") and html ("_html"); every other
// row gives no value.
std::optional<std::filesystem::path> own_folder(const Format& format, const std::filesystem::path& base) {
  if (!format.folder) return std::nullopt;
  // Same base as write_markdown's per-session folder, so an empty folder string makes md's folder
  // exactly the one that writer creates.
  std::filesystem::path folder = without_suffix(base);
  // += appends to the last name rather than adding a path level, so a base that loses its suffix
  // as exports/chat becomes exports/chat_html, not exports/chat/_html.
  folder += *format.folder;
  return folder;
}

// Lists every path a format could write for this base, so a new export can refuse a base whose
// paths already exist; the result has zero, one or two entries.
std::vector<std::filesystem::path> claimed_paths(const Format& format, const std::filesystem::path& base) {
  std::vector<std::filesystem::path> paths;
  // memory and html have an empty suffix and claim only their folder; txt, csv, json, jsonl and
  // openai claim only their file.
  if (!format.suffix.empty()) paths.push_back(with_suffix(base, format.suffix));
  // md is the only row that claims both, its .md file for a merged export and its folder for one
  // file per session, since which shape runs is not known here.
  if (auto folder = own_folder(format, base)) paths.push_back(std::move(*folder));
  return paths;
}

}  // namespace quorvel::writers
