/*
 * Builds a URL pattern from one JSON request per line and tests the input URL against it. The
 * handler checks the other request fields first, then chooses how to build the pattern by the JSON
 * type of "pattern", using read_init for the object form. The first step that fails ends the line
 * with its message.
 */
#include "src/base/url/url_pattern.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

Result<url::UrlPatternInit> read_init(const json::Json& object) {
  url::UrlPatternInit init;
  // Pairs each JSON key with a pointer into init, so one loop fills every field and stops at the
  // first that fails to read. Keys not listed here are ignored.
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"protocol", &init.protocol}, {"username", &init.username}, {"password", &init.password},
      {"hostname", &init.hostname}, {"port", &init.port},         {"pathname", &init.pathname},
      {"search", &init.search},     {"hash", &init.hash},         {"baseURL", &init.base_url},
  };
  for (const auto& [key, target] : fields) {
    auto value = json::read_field<std::optional<std::string>>(object, key);
    if (!value) return std::move(value).error();
    *target = std::move(value).value();
  }
  return init;
}

// {"pattern": <constructor string or components>, "baseURL"?: <the pattern's base>,
//  "input": <URL>} -> {"match": bool}, or {"error": "..."} when the pattern is not valid.
json::Json url_pattern_line(std::string_view line) {
  auto doc = json::parse_unique(line);
  if (!doc) return error(doc.error().message);
  const json::Json& request = doc.value();
  if (!request.is_object()) return error("expected a JSON object");
  auto input = json::read_field<std::string>(request, "input");
  if (!input) return error(input.error().message);
  auto base_url = json::read_field<std::optional<std::string>>(request, "baseURL");
  if (!base_url) return error(base_url.error().message);
  const auto pattern_it = request.find("pattern");
  if (pattern_it == request.end()) return error(json::missing_field("pattern"));

  std::optional<Result<url::UrlPattern>> pattern;
  if (pattern_it->is_string()) {
    const std::string text = pattern_it->get<std::string>();
    pattern = url::UrlPattern::create(
        text, base_url.value() ? std::optional<std::string_view>(*base_url.value()) : std::nullopt);
  } else if (pattern_it->is_object()) {
    // The object form takes its base from its own baseURL key, so one beside it is refused rather
    // than silently dropped.
    if (base_url.value()) return error("baseURL must be given inside a pattern object");
    auto init = read_init(*pattern_it);
    if (!init) return error(init.error().message);
    pattern = url::UrlPattern::create(init.value());
  } else {
    return error(json::invalid_type(*pattern_it, "a string or an object", "pattern"));
  }
  // Each branch above has either filled pattern or returned, so the optional holds a Result here,
  // which may itself be an error.
  if (!pattern->ok()) return error(pattern->error().message);
  return json::Json{{"match", pattern->value().test(input.value())}};
}

BREVANTO_DIAG_COMMAND("url-pattern", "{pattern, baseURL?, input} -> {match} or {error}",
                      url_pattern_line);

}  // namespace
}  // namespace brevanto::diag
