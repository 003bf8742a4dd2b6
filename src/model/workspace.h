// Workspace paths as people read and filter them, from what stores record:
// plain paths, file URIs and remote URIs.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The path a stored workspace value names:
// - "file:///home/dev/my%20repo" is "/home/dev/my repo", and a Windows
//   drive URI ("file:///c%3A/Users/me") is "c:\Users\me";
// - another URI keeps its host, readably: "vscode-remote://ssh-remote%2Bbox/srv/app"
//   is "ssh-remote+box:/srv/app";
// - anything else has its percent-escapes decoded ("/home/dev/my%20repo").
// A percent-escape that does not decode to UTF-8 is kept as written.
std::string workspace_from_uri(std::string_view stored);

// The text with every %XX escape decoded, unless the result would not be
// UTF-8 (then the text is returned as it is).
std::string percent_decoded(std::string_view text);

}  // namespace quorvel
