#include "src/shell/local_origin.h"

#include <array>
#include <utility>

namespace brevanto::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ending, type] : kTypes) {
    if (ends_with(key, ending)) return type;
  }
  return "application/octet-stream";
}

std::optional<LocalAsset> find_local_asset(std::string_view path, const AssetLookup& lookup) {
  if (!lookup) return std::nullopt;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.erase(0, 1);
  }
  const std::array<std::string, 4> candidates{name, name + ".html", name + "/index.html",
                                              "index.html"};
  for (const auto& candidate : candidates) {
    std::string key = "/" + candidate;
    if (auto body = lookup(key)) {
      std::string type(content_type_for(key));
      return LocalAsset{std::move(key), std::move(type), std::move(*body)};
    }
  }
  return std::nullopt;
}

std::string origin_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return {};
  const std::string_view scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return {};
  std::string origin(scheme);
  origin += "://";
  origin += rest;
  return origin;
}

std::optional<std::string> allowed_origin(std::string_view request_origin,
                                          std::string_view document_url) {
  if (request_origin.empty() || request_origin == "null") return std::nullopt;
  if (origin_of(document_url) != request_origin) return std::nullopt;
  return std::string(request_origin);
}

}  // namespace brevanto::shell
