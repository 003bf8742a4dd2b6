/*
 * Checks workspace_from_uri against stored values of every kind it meets: file URIs, local and on
 * a share, Windows drive URIs, remote URIs with an escaped host, plain paths with escapes, and
 * values whose escapes or "%" signs must stay as written.
 */
#include "model/workspace.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(WorkspaceFromUri, PathsAsPeopleTypeThem) {
  struct Row {
    std::string stored;
    std::string want;
  };
  const Row rows[] = {
      {"file:///home/dev/my%20repo", "/home/dev/my repo"},
      {"file:///home/dev/caf%C3%A9", "/home/dev/café"},
      {"FILE:///srv/app", "/srv/app"},
      {"file://localhost/srv/app", "/srv/app"},
      {"file:///c%3A/Users/me/proj", "c:\\Users\\me\\proj"},
      {"file:///C:/Users/me", "C:\\Users\\me"},
      {"file:///d%3A", "d:\\"},
      {"file://server/share/x", "//server/share/x"},
      {"vscode-remote://ssh-remote%2Bbox/srv/app", "ssh-remote+box:/srv/app"},
      {"vscode-remote://wsl%2BUbuntu/home/u/my%20proj", "wsl+Ubuntu:/home/u/my proj"},
      {"/home/dev/my%20repo", "/home/dev/my repo"},
      {"/home/dev/plain", "/home/dev/plain"},
      // An escape that is not UTF-8, a stray "%", and a Windows path stay.
      {"/home/dev/%E9t%E9", "/home/dev/%E9t%E9"},
      {"/home/dev/100%", "/home/dev/100%"},
      {"/home/dev/50%zz", "/home/dev/50%zz"},
      {"C:\\Users\\me", "C:\\Users\\me"},
      {"", ""},
  };
  // The stored value is streamed with each failure so a broken row can be told apart.
  for (const Row& r : rows) EXPECT_EQ(workspace_from_uri(r.stored), r.want) << r.stored;
}

}  // namespace
}  // namespace quorvel
