/*
 * Splits a path into a root and the components after it, and builds every answer from those two.
 * The public functions call root_of first, directly or through a helper, so that a drive or share
 * name is not mistaken for a component. join and resolve only build one long string and leave the
 * clean-up to normalize, whereas dirname, basename and extname cut their answer out of the input
 * as written. Components are views into the caller's text and must not outlive it.
 */
#include "services/bridge/builtin/paths.h"

#include <vector>

namespace brevanto::bridge::paths {
namespace {

// In the Posix style a backslash is an ordinary character of a name.
bool is_sep(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}
char sep(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The root of a path: its length in `path`, and its text in the style's own form.
struct Root {
  // Counts characters of the input, which can differ from the size of `text`: \\srv\share has
  // length 11, but its text gains a closing separator and has 12.
  std::size_t length = 0;
  std::string text;
  bool absolute = false;
};

// The Windows cases go from the most specific to the least: two leading separators, then a drive,
// then a single separator.
Root root_of(PathStyle style, std::string_view path) {
  if (style == PathStyle::Posix) {
    if (!path.empty() && path[0] == '/') return {1, "/", true};
    return {};
  }
  // UNC: \\server\share
  if (path.size() >= 2 && is_sep(style, path[0]) && is_sep(style, path[1])) {
    std::size_t i = 2;
    const std::size_t server_start = i;
    while (i < path.size() && !is_sep(style, path[i])) ++i;
    const std::string server(path.substr(server_start, i - server_start));
    while (i < path.size() && is_sep(style, path[i])) ++i;
    const std::size_t share_start = i;
    while (i < path.size() && !is_sep(style, path[i])) ++i;
    const std::string share(path.substr(share_start, i - share_start));
    if (!server.empty() && !share.empty()) {
      // Takes in one separator after the share, if there is one, since `text` already ends with
      // it.
      const std::size_t length = i < path.size() ? i + 1 : i;
      return {length, "\\\\" + server + "\\" + share + "\\", true};
    }
    // Without both names this is no share, so only one separator counts as root: \\srv normalizes
    // to \srv.
    return {1, "\\", true};
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':') {
    if (path.size() >= 3 && is_sep(style, path[2]))
      return {3, std::string(path.substr(0, 2)) + "\\", true};
    // "C:x" is relative to the current folder of that drive, so it has a root text but is not
    // absolute, and leading ".." parts are kept.
    return {2, std::string(path.substr(0, 2)), false};
  }
  if (!path.empty() && is_sep(style, path[0])) return {1, "\\", true};
  return {};
}

std::vector<std::string_view> components(PathStyle style, std::string_view rest) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is stored too; the size is tested first,
  // so rest[i] is not read there. Empty pieces are skipped, which folds "a//b" into a and b.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || is_sep(style, rest[i])) {
      if (i > start) out.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Components without "." and with ".." applied; above the root of an absolute path ".." is
// dropped, in a relative path it is kept.
std::vector<std::string_view> resolved_components(PathStyle style, std::string_view rest,
                                                  bool rooted) {
  std::vector<std::string_view> out;
  for (const auto part : components(style, rest)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." cannot be cancelled by the next one: "a/../../b" becomes "../b", and "../../b"
      // stays as it is.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  return out;
}

std::string assemble(PathStyle style, const Root& root,
                     const std::vector<std::string_view>& parts) {
  std::string out = root.text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // No separator goes before the first part, because the root text brings its own where it needs
    // one; adding one would turn "C:x" into "C:\x".
    if (i) out += sep(style);
    out += parts[i];
  }
  return out;
}

// Ignores trailing separators, so "a/b//" gives "b"; a path that is only a root gives an empty
// view.
std::string_view last_component(PathStyle style, std::string_view path) {
  const Root root = root_of(style, path);
  std::string_view rest = path.substr(root.length);
  while (!rest.empty() && is_sep(style, rest.back())) rest.remove_suffix(1);
  std::size_t start = rest.size();
  while (start > 0 && !is_sep(style, rest[start - 1])) --start;
  return rest.substr(start);
}

}  // namespace

bool is_absolute(PathStyle style, std::string_view path) { return root_of(style, path).absolute; }

std::string normalize(PathStyle style, std::string_view path) {
  const Root root = root_of(style, path);
  const std::string_view rest = path.substr(root.length);
  const bool rooted = root.absolute;
  std::string out = assemble(style, root, resolved_components(style, rest, rooted));
  if (out.empty()) return ".";
  // The last test avoids doubling the separator when only the root is left, as for "/./", which
  // gives "/".
  if (!rest.empty() && is_sep(style, rest.back()) && !is_sep(style, out.back())) out += sep(style);
  return out;
}

// A later part with a leading separator does not start over, unlike in resolve: "a" and "/b" give
// "a/b".
std::string join(PathStyle style, std::span<const std::string> parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += sep(style);
    joined += part;
  }
  return normalize(style, joined);
}

std::string resolve(PathStyle style, std::string_view base, std::span<const std::string> parts) {
  std::vector<std::string_view> chain;
  bool absolute = false;
  // Stops at the last absolute part, so what lies left of it is dropped: base "/w" with "a", "/b",
  // "c" gives "/b/c".
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    chain.insert(chain.begin(), *it);
    absolute = is_absolute(style, *it);
  }
  if (!absolute) chain.insert(chain.begin(), base);
  std::string joined;
  for (const auto part : chain) {
    if (!joined.empty()) joined += sep(style);
    joined += part;
  }
  std::string out = normalize(style, joined);
  // The root is measured again on the normalized text, so the trimming below stops at it and "/"
  // does not become empty.
  const Root root = root_of(style, out);
  while (out.size() > root.text.size() && is_sep(style, out.back())) out.pop_back();
  return out;
}

std::string dirname(PathStyle style, std::string_view path) {
  const Root root = root_of(style, path);
  std::string_view rest = path.substr(root.length);
  while (!rest.empty() && is_sep(style, rest.back())) rest.remove_suffix(1);
  std::size_t end = rest.size();
  while (end > 0 && !is_sep(style, rest[end - 1])) --end;
  while (end > 0 && is_sep(style, rest[end - 1])) --end;
  // Nothing is left before the last component, so "/a" gives "/" and "a" gives ".".
  if (end == 0) return root.length ? std::string(path.substr(0, root.length)) : std::string(".");
  return std::string(path.substr(0, root.length)) + std::string(rest.substr(0, end));
}

std::string basename(PathStyle style, std::string_view path, std::optional<std::string_view> ext) {
  const std::string_view base = last_component(style, path);
  if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) {
    return std::string(base.substr(0, base.size() - ext->size()));
  }
  return std::string(base);
}

std::string extname(PathStyle style, std::string_view path) {
  const std::string_view base = last_component(style, path);
  const auto dot = base.rfind('.');
  // ".." needs its own test because its last dot is at index 1. ".profile" has no extension, while
  // "a." gives ".".
  if (dot == std::string_view::npos || dot == 0 || base == "..") return {};
  return std::string(base.substr(dot));
}

}  // namespace brevanto::bridge::paths
