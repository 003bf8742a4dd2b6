#include "model/workspace.h"

#include "model/text.h"

namespace quorvel {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (!c.valid()) return false;
    i += c.len;
  }
  return true;
}

// "c:/..." or "c:" alone: a Windows drive.
bool starts_with_drive(std::string_view p) {
  return p.size() >= 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' &&
         (p.size() == 2 || p[2] == '/');
}

// The scheme of a URI ("file", "vscode-remote"), or empty when the text
// does not begin with one followed by "://".
std::string_view scheme_of(std::string_view s) {
  const std::size_t colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return s.substr(0, colon);
}

}  // namespace

std::string percent_decoded(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // Escapes of bytes that are no UTF-8 (a name in another encoding) would
  // make a path nobody can read; such a value stays as the store wrote it.
  if (!is_valid_utf8(out)) return std::string(text);
  return out;
}

std::string workspace_from_uri(std::string_view stored) {
  const std::string_view scheme = scheme_of(stored);
  if (scheme.empty()) return percent_decoded(stored);
  std::string_view rest = stored.substr(scheme.size() + 3);
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  std::string decoded_path = percent_decoded(path);

  if (ascii_lower(scheme) != "file") {
    std::string host = percent_decoded(authority);
    if (host.empty()) return std::string(scheme) + ":" + decoded_path;
    return host + ":" + decoded_path;
  }
  // A network share keeps its host as the UNC path does: "//server/share".
  if (!authority.empty() && ascii_lower(authority) != "localhost") {
    return "//" + percent_decoded(authority) + decoded_path;
  }
  std::string_view p = decoded_path;
  if (p.size() >= 3 && p[0] == '/' && starts_with_drive(p.substr(1))) {
    std::string win(p.substr(1));
    for (char& c : win) {
      if (c == '/') c = '\\';
    }
    if (win.size() == 2) win += '\\';
    return win;
  }
  return decoded_path;
}

}  // namespace quorvel
