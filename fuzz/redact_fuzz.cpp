// The secret scanner over any bytes: its findings lie inside the text, in
// order and apart, each of them a rule's; redacting by them leaves the text
// between them as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "redact/rules.h"
#include "redact/scanner.h"
#include "redact/secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static const quorvel::redact::Scanner scanner;
  const std::string_view text = quorvel::fuzz::as_text(data, size);
  const auto found = scanner.scan(text);
  std::size_t at = 0;
  std::string expected;
  for (const auto& f : found) {
    if (f.begin < at || f.begin >= f.end || f.end > text.size()) std::abort();
    if (f.rule >= quorvel::redact::rules().size() || quorvel::redact::rules()[f.rule].keep) std::abort();
    expected.append(text.substr(at, f.begin - at)).append(quorvel::redact::replacement(f));
    at = f.end;
  }
  expected.append(text.substr(at));
  if (quorvel::redact::redacted(text, found) != expected) std::abort();
  return 0;
}
