// libxml2 reports through handlers of the calling thread that its parse
// options do not reach (memory and encoding errors go to the generic one,
// which prints on stderr). A parse of untrusted bytes silences both for
// its length and gives them back, so nothing a chat holds reaches the
// terminal.
#pragma once

#include <libxml/xmlerror.h>

namespace quorvel {

class QuietLibxml {
 public:
  QuietLibxml()
      : generic_(xmlGenericError),
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, ignore_message);
    xmlSetStructuredErrorFunc(nullptr, ignore_error);
  }
  QuietLibxml(const QuietLibxml&) = delete;
  QuietLibxml& operator=(const QuietLibxml&) = delete;
  ~QuietLibxml() {
    xmlSetGenericErrorFunc(generic_context_, generic_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
  }

 private:
  static void ignore_message(void* /*context*/, const char* /*format*/, ...) {}
  static void ignore_error(void* /*context*/, xmlErrorPtr /*error*/) {}

  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
};

}  // namespace quorvel
