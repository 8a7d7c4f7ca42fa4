/*
 * Puts one address to the main window's navigation policy and reports its decision together with
 * the address, if any, that it passed to the external opener.
 */
#include <memory>

#include "manifest/build_info.h"
#include "manifest/capability_grant.h"
#include "src/base/url/url.h"
#include "src/navigation/navigation_policy.h"
#include "src/opener/testing/recording_opener.h"
#include "src/setup/main_window.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

json::Json navigate_line(std::string_view line) {
  auto parsed = url::Url::parse(line);
  // The shell lets text that does not parse through without asking the policy.
  if (!parsed) return json::Json{{"decision", "allow"}, {"parsed", false}};
  // A new recorder for each line, so an address opened for an earlier line cannot show up in this
  // answer.
  auto opener = std::make_shared<opener::testing::RecordingOpener>();
  auto description =
      setup::describe_main_window(manifest::kAppOrigin, manifest::kLocalScheme, opener);
  if (!description) return error(description.error().message);
  const auto decision = description->navigation->decide(*parsed);
  // Read after decide, because opening happens as a side effect of the decision; "opened" is null
  // when the policy opened nothing.
  const auto opened = opener->opened();
  return json::Json{{"decision", decision == navigation::Decision::Allow ? "allow" : "refuse"},
                    {"opened", opened.empty() ? json::Json(nullptr) : json::Json(opened.front())}};
}

BREVANTO_DIAG_COMMAND("navigate", "address -> {decision, opened} (nothing is really opened)",
                      navigate_line);

}  // namespace
}  // namespace brevanto::diag
