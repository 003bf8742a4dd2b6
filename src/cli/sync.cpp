#include "cli/sync.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "archive/archive.h"
#include "archive/ledger_gate.h"
#include "cli/archive_access.h"
#include "cli/export_flow.h"
#include "cli/schedule.h"
#include "model/read_gate.h"
#include "model/text.h"
#include "platform/os.h"
#include "platform/process.h"
#include "sources/agents/retention.h"
#include "term/console.h"
#include "term/markup.h"
#include "term/theme.h"

namespace quorvel::cli {

namespace fs = std::filesystem;

namespace {

platform::ProcessResult run_quietly(const std::vector<std::string>& argv) {
  return platform::run_process(argv, std::nullopt, platform::Stream::Capture, platform::Stream::Discard);
}

// The program as the scheduled run will find it: this very executable.
fs::path this_program() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path("quorvel") : self;
}

// A timer of ours, or a crontab line that runs a sync.
bool sync_is_scheduled(const fs::path& unit_dir) {
  std::error_code ec;
  if (fs::exists(unit_dir / kTimerName, ec)) return true;
  const auto crontab = run_quietly({"crontab", "-l"});
  return crontab.started && crontab.status == 0 && crontab.output.find("quorvel") != std::string::npos &&
         crontab.output.find(" sync") != std::string::npos;
}

std::optional<std::chrono::system_clock::time_point> last_finished_sync(archive::Archive& ar) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(ar.connection(), "SELECT max(finished) FROM sync_runs", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  std::optional<std::chrono::system_clock::time_point> at;
  if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_TEXT) {
    std::tm tm{};
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    if (::strptime(text, "%Y-%m-%dT%H:%M:%S", &tm) != nullptr) {
      at = std::chrono::system_clock::from_time_t(::timegm(&tm));
    }
  }
  sqlite3_finalize(stmt);
  return at;
}

// One line before the history goes: which tool deletes what after how long,
// when the last sync is older than half that time or nothing runs syncs.
void warn_of_retention(const std::optional<std::chrono::system_clock::time_point>& last_sync, bool scheduled,
                       term::Console& notices) {
  json::Reader reader;
  for (const sources::Retention& r : sources::retention_periods(platform::home_dir(), reader)) {
    std::string why;
    if (last_sync) {
      const double days_since =
          std::chrono::duration<double>(std::chrono::system_clock::now() - *last_sync).count() / 86400.0;
      if (days_since > r.days / 2) why = fmt::format("the sync before this one was {:.0f} days ago", days_since);
    }
    if (why.empty() && !scheduled) why = "no sync is scheduled";
    if (why.empty()) continue;
    notices.print(term::styled(
        term::kWarning, fmt::format("{}, and {}: quorvel sync --schedule daily keeps up", sources::describe(r), why)));
  }
}

Status check_archive(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    term::error_console().print(fmt::format("No archive at {}: quorvel sync makes one.", term::escape(path.string())));
    return Status::Failed;
  }
  const auto lines = archive::check(path);
  const bool healthy = lines.size() == 1 && lines[0] == "ok";
  for (const auto& line : lines) term::console().data(line + "\n");
  if (!healthy) {
    term::error_console().print(
        term::styled(term::kWarning,
                     fmt::format("The archive at {} is damaged; it was left as it is.", term::escape(path.string()))));
  }
  return healthy ? Status::Ok : Status::Failed;
}

Status change_schedule(const SyncRequest& request, const fs::path& archive_path) {
  const fs::path dir = systemd_user_dir(platform::env_named);
  term::Console& out = term::console();
  if (request.unschedule) {
    const auto done = unschedule_sync(dir, run_quietly);
    out.print(done.written.empty() ? "No scheduled sync to remove."
                                   : fmt::format("Removed the scheduled sync ({}).", term::escape(dir.string())));
    return Status::Ok;
  }
  const Frequency* frequency = find_frequency(*request.schedule);
  std::vector<std::string> extra;
  if (const auto& sources = request.options.read.sources) {
    for (const auto& s : *sources) extra.insert(extra.end(), {"--source", s});
  }
  if (const auto& agents = request.options.read.agents) {
    if (agents->empty()) extra.emplace_back("--no-agents");
    for (const auto& a : *agents) extra.insert(extra.end(), {"--agent", a});
  }
  const SyncCommand command{this_program(), archive_path, extra};
  const auto done = schedule_sync(*frequency, command, dir, run_quietly);
  if (done.enabled) {
    out.print(fmt::format("Syncing {}: {} is enabled ({}).", frequency->word, kTimerName, term::escape(dir.string())));
  } else {
    out.print(fmt::format("Wrote {} and {} in {}, but systemctl --user could not enable them here.", kServiceName,
                          kTimerName, term::escape(dir.string())));
    out.print("Add this line with crontab -e instead:");
    out.data(*done.crontab + "\n");
  }
  return Status::Ok;
}

// An origin is a file, or a database and the key of its row ("path (key)"):
// gone when neither the whole text nor the part before the key names
// anything on disk. A row gone from a database that is still there is told
// by the complete scan of its source instead.
bool origin_is_gone(std::string_view origin) {
  if (!fs::path(origin).is_absolute()) return false;  // not a path: nothing to tell
  std::error_code ec;
  if (fs::exists(fs::path(origin), ec) || ec) return false;
  if (origin.ends_with(')')) {
    if (auto open = origin.rfind(" ("); open != std::string_view::npos) {
      if (fs::exists(fs::path(origin.substr(0, open)), ec) || ec) return false;
    }
  }
  return true;
}

}  // namespace

Status cmd_sync(const SyncRequest& request) {
  const fs::path path = request.archive ? *request.archive : archive::default_archive_path(platform::env_named);
  if (request.check) return check_archive(path);
  if (request.schedule || request.unschedule) return change_schedule(request, path);

  term::Console& err = term::error_console();
  term::Console& notices = term::console().quiet() ? term::console() : err;
  const auto started = std::chrono::steady_clock::now();

  std::optional<archive::Archive> ar = open_archive_for_writing(path, err);
  if (!ar) return Status::Failed;

  const auto last_sync = last_finished_sync(*ar);
  const archive::SyncRun run = ar->begin_run();

  ExportOptions options = request.options;
  options.output.yes = true;
  // Stores the ledger finds as they were at an earlier sync are passed
  // over; --full reads them all again.
  archive::LedgerGate gate(ar->ledger(), request.full);

  // A store vouches for its sessions at the next sync only when it was read
  // whole: not when --source kept part of what it holds, nor when a file of
  // it could not be used (the next sync tries it again).
  const bool narrowed = options.read.sources.has_value();
  auto vouches = [&](const archive::LedgerEntry& store, const ReadReport& reading) {
    if (narrowed) return false;
    const std::string& at = store.path.native();
    auto within = [&](const std::string& file) {
      return file == at || (file.starts_with(at) && file.size() > at.size() && file[at.size()] == '/');
    };
    for (const auto& [source, losses] : reading.by_source()) {
      if (std::any_of(losses.empty_files.begin(), losses.empty_files.end(), within)) return false;
      for (const auto& [file, why] : losses.unreadable) {
        if (within(file)) return false;
      }
    }
    return true;
  };
  std::set<std::string> recorded;
  auto record = [&](const archive::LedgerEntry& store) {
    if (recorded.insert(store.path.string()).second) ar->record_file(run, store);
  };

  std::size_t stored = 0;
  std::map<archive::StoreOutcome, std::size_t> outcomes;
  std::size_t turns_added = 0;
  std::set<std::string> read_sources;
  // The archive keys a session by (source, id). Two readings of one session
  // (an editor's copy and the home folder's) can both reach here with
  // different turn counts; the longer one is kept, so that the two do not
  // pass for revisions of each other.
  std::map<std::pair<std::string, std::string>, std::size_t> turns_stored;

  // Each store's or tool's sessions go into the archive as soon as they are
  // read, and are let go: a sync holds what one store gave, not the
  // history. A store's sessions go in together with its ledger entry, so a
  // sync killed halfway reads it again. Small stores share one transaction,
  // since every commit makes the full-text index write a segment of its own
  // (a transaction per file made the first sync of the benchmark home a
  // fifth slower); a large one is split.
  auto store_read = [&](std::vector<Session>&& sessions, const ReadReport& reading) {
    constexpr std::size_t kBatchBytes = 64 << 20;
    auto key_of = [&](const Session& s) {
      const std::optional<archive::LedgerEntry> store = gate.store_of(s.origin);
      return store ? store->path.native() : s.origin;
    };
    for (std::size_t i = 0; i < sessions.size();) {
      archive::Archive::Transaction tx(*ar);
      std::size_t batch = 0;
      while (i < sessions.size() && batch < kBatchBytes) {
        const std::optional<archive::LedgerEntry> store = gate.store_of(sessions[i].origin);
        const std::string key = store ? store->path.native() : sessions[i].origin;
        archive::StoreOptions linked;
        if (store && vouches(*store, reading)) {
          record(*store);
          linked.file = store->path;
        }
        for (; i < sessions.size() && key_of(sessions[i]) == key; ++i) {
          Session& s = sessions[i];
          for (const Turn& t : s.turns) batch += t.content.size() + 64;
          auto [known, first] = turns_stored.try_emplace({s.source, s.session_id}, s.turns.size());
          if (!first && s.turns.size() <= known->second) continue;
          known->second = s.turns.size();
          const archive::StoreResult r = ar->store(run, s, linked);
          turns_added += r.turns_added;
          read_sources.insert(s.source);
          std::vector<Turn>().swap(s.turns);
          if (!first) continue;  // the longer reading of a session counted already
          ++stored;
          ++outcomes[r.outcome];
        }
      }
      tx.commit();
    }
  };

  try {
    Collected c;
    {
      const ReadGateScope scope(gate);
      c = collect_sessions(options, {&notices, false, false, &err}, store_read);
    }
    if (c.ended) return *c.ended;

    // Stores read whole that gave no session are passed over next time too.
    std::vector<std::filesystem::path> read_whole;
    {
      archive::Archive::Transaction tx(*ar);
      for (const auto& [where, store] : gate.read()) {
        if (!vouches(store, c.reading)) continue;
        record(store);
        read_whole.push_back(store.path);
      }
      tx.commit();
    }
    std::size_t seen = 0;
    std::set<std::string> passed_sources;
    {
      archive::Archive::Transaction tx(*ar);
      std::set<std::string> counted;  // two targets may read one store (Continue's home folder)
      for (const archive::LedgerEntry& store : gate.passed_over()) {
        if (!counted.insert(store.path.native()).second) continue;
        seen += ar->mark_file_seen(run, store.path);
        passed_sources.insert(store.source);
      }
      tx.commit();
    }
    outcomes[archive::StoreOutcome::Unchanged] += seen;
    stored += seen;

    // What a store read whole no longer gives is gone from it. A whole
    // source is known only when all of it was read, without a loss: a file
    // that could not be read this time has not been deleted.
    std::size_t gone = ar->mark_gone_in_files(run, read_whole);
    for (const auto& [source, losses] : c.reading.by_source()) {
      if (!losses.unreadable.empty()) read_sources.erase(source);
    }
    for (const std::string& source : passed_sources) read_sources.erase(source);
    const std::vector<std::string> scanned(read_sources.begin(), read_sources.end());
    gone += ar->mark_gone(run, scanned);
    // A store just asked about was there: only the others are looked for.
    gone += ar->mark_gone_if(
        run, [&](std::string_view origin) { return !gate.was_there(origin) && origin_is_gone(origin); });
    ar->finish_run(run);

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    term::console().print(fmt::format(
        "Synced {} into {} in {:.1f} s: {} new, {} grown, {} changed, {} unchanged, {} gone from their source; {} "
        "added.",
        count_text(stored, "session"), term::escape(path.string()), seconds,
        thousands(outcomes[archive::StoreOutcome::New]), thousands(outcomes[archive::StoreOutcome::Grown]),
        thousands(outcomes[archive::StoreOutcome::Changed]), thousands(outcomes[archive::StoreOutcome::Unchanged]),
        thousands(gone), count_text(turns_added, "turn")));
  } catch (const archive::ArchiveError& e) {
    err.print(term::styled(term::kWarning, term::escape(e.what())));
    err.print("What this sync stored before that is kept; the next sync goes on from there.");
    return Status::Failed;
  }
  warn_of_retention(last_sync, sync_is_scheduled(systemd_user_dir(platform::env_named)), notices);
  return Status::Ok;
}

}  // namespace quorvel::cli
