// The archive's tables as SQL, and the migrations that bring a database from
// any earlier version to the one this program writes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvel::archive {

// The options of the full-text index over turn text. A search feature that
// needs other tokens changes this by a migration that rebuilds turns_fts.
inline constexpr std::string_view kTurnTextIndex = "tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3'";

// One step of the schema: applied in one transaction to a database whose
// user_version is version - 1, which then reads version.
struct Migration {
  int version;
  std::string sql;
};

// Every migration, oldest first; the last one's version is the schema this
// program writes.
std::span<const Migration> migrations();

// The newest schema version this program knows.
int schema_version();

// The whole schema as commented SQL, as migration 1 creates it: the
// description of the archive's tables for people and programs that read it.
const std::string& schema_sql();

}  // namespace quorvel::archive
