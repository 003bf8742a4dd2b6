// The import loader: a prompt-generated export file read from disk, decoded,
// unwrapped from a code fence, parsed or described as invalid, and turned
// into sessions.
#include <cstdint>

#include "cli/import.h"
#include "fuzz_support.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  auto path = fuzz::put_file("import.json", bytes);
  cli::ImportLoad load = cli::load_import(path.string());
  (void)load;
  // The error scan sees every text, not only the ones the reader refuses.
  (void)cli::json_error(cli::import_text(bytes));
  return 0;
}
