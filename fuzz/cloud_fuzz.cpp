// The cloud-export readers: bytes read as a service's export file, as a zip
// when they open like one (libzip, member by member), and the HTML of an
// activity record turned into text.
#include <cstdint>

#include "fuzz_support.h"
#include "sources/cloud/export_reader.h"
#include "sources/cloud/html_text.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::as_text(data, size);
  json::Reader reader;
  sources::ExportRead read;
  sources::read_export_document("fuzz.json", bytes, nullptr, reader, read);
  auto path = fuzz::put_file("export.bin", bytes);
  sources::ExportLoad load = sources::read_export(path);
  for (const Session& s : load.read.sessions)
    for (const Turn& t : s.turns)
      for (const ImageAttachment& i : t.images) (void)load.read.files->locate(i);
  (void)sources::html_to_text(bytes);
  return 0;
}
