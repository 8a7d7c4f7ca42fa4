/*
 * Builds the HTML shown in place of a page that could not be loaded, and works out how long to
 * wait between tries. The address takes two ways into the page: cut down to its host and
 * HTML-escaped for the sentence the user reads, and whole, as a script string, for the Retry
 * button. Neither function keeps state, so the caller counts the attempts.
 */
#include "src/shell/win32/load_failure.h"

#include <algorithm>
#include <cstdio>

#include "src/base/url/url.h"

namespace brevanto::shell::win32 {
namespace {

constexpr unsigned kFirstDelayMs = 1000;
constexpr unsigned kLongestDelayMs = 60000;

std::string escape_html(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JavaScript string literal that is also safe inside an HTML attribute.
std::string script_string(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // The literal ends up in a double-quoted attribute, so the HTML parser reads it before the
    // script parser does. Hex escapes pass the first untouched and are undone by the second.
    if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' ||
        static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      // The cast keeps a byte above 0x7f from printing as a negative number with eight digits;
      // four characters and the terminator fit.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string host_of(std::string_view uri) {
  const auto parsed = url::Url::parse(uri);
  // An address that does not parse, or has no host, is shown whole.
  if (!parsed || !parsed->has_host()) return std::string(uri);
  return parsed->hostname();
}

std::string what_happened(const std::string& host, LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::Offline:
      return "Your computer seems to be offline: " + host + " can't be reached.";
    case LoadFailureKind::HostNotFound:
      return "Your computer seems to be offline, or the address " + host + " can't be found.";
    case LoadFailureKind::Refused:
      return host + " refused to connect. The mail service may be down for a moment.";
    case LoadFailureKind::TimedOut:
      return host + " took too long to respond.";
    case LoadFailureKind::Interrupted:
      // Shares the sentence below with values outside the enumeration.
      break;
  }
  return "The connection to " + host + " was interrupted.";
}

}  // namespace

std::string load_failure_page(std::string_view uri, LoadFailureKind kind) {
  const std::string host = host_of(uri);
  return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Brevanto</title>"
         "<style>body{margin:0;display:grid;place-items:center;height:100vh;"
         "font-family:system-ui,'Segoe UI',sans-serif;background:#f7f8fc;"
         "color:#20243a}main{max-width:34em;padding:2em}h1{color:#32156f;font-weight:600}"
         "button{font:inherit;padding:.5em 1.6em;border:0;border-radius:4px;background:#32156f;"
         "color:#fff;cursor:pointer}</style></head><body><main><h1>Can't reach Brevanto</h1>"
         "<p id=\"what\">" +
         escape_html(what_happened(host, kind)) +
         "</p><p>Check your internet connection. Brevanto tries again by itself and opens your "
         "mail as soon as the service can be reached.</p><p><button id=\"retry\" "
         "onclick=\"location.replace(" +
         script_string(uri) + ")\">Retry</button></p></main></body></html>";
}

unsigned retry_delay_ms(unsigned attempt) noexcept {
  unsigned delay = kFirstDelayMs;
  // Attempt 5 gives 32000; attempt 6 reaches 64000 and is cut to 60000. Stopping at the limit also
  // keeps a large attempt from overflowing.
  for (unsigned i = 0; i < attempt && delay < kLongestDelayMs; ++i) delay *= 2;
  return std::min(delay, kLongestDelayMs);
}

}  // namespace brevanto::shell::win32
