/*
 * Parses one version text per line and prints its five parts as separate fields, or the parser's
 * message if the text is not accepted.
 */
#include "src/base/semver.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

json::Json semver_line(std::string_view line) {
  auto v = parse_semver(line);
  if (!v) return error(v.error().message);
  return json::Json{{"major", v->major},
                    {"minor", v->minor},
                    {"patch", v->patch},
                    {"pre", v->pre},
                    {"build", v->build}};
}

BREVANTO_DIAG_COMMAND("semver", "version text -> {major, minor, patch, pre, build}", semver_line);

}  // namespace
}  // namespace brevanto::diag
