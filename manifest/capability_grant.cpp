/*
 * Decides whether a page's call to a native command may go on to its service. AccessCheck::check
 * sorts the address by prefix and caller, asks applying_entries for the grant entries that fit,
 * then splits the address and looks up its service and command in the directory. Refusals come
 * back as errors whose texts are built here. An admitted call carries pointers into the grant's
 * tables, so the grant must outlive that result too.
 */
#include "manifest/capability_grant.h"

#include <algorithm>

#include "src/base/glob.h"
#include "src/base/url/url.h"

namespace brevanto::manifest {
namespace {

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

struct SplitAddress {
  std::string_view service;
  std::string_view command;
};

// "plugin:" + service + "|" + command; an address without "|" is all service name.
SplitAddress split_address(std::string_view address) {
  // The prefix must be present, since substr throws on a shorter text; check gets here only after
  // starts_with has succeeded. "plugin:channel|fetch" leaves "channel|fetch", which splits into
  // "channel" and "fetch". Both views point into the caller's address.
  std::string_view rest = address.substr(kCommandPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {rest, {}};
  return {rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace

bool is_local_document(std::string_view url) {
  // A URL that does not parse counts as not local, so its caller is judged as a remote one.
  const auto parsed = url::Url::parse(url);
  return parsed.ok() && parsed->scheme() == kLocalScheme && parsed->has_host() &&
         parsed->hostname() == "localhost" && !parsed->port_number() &&
         parsed->username().empty() && parsed->password().empty();
}

bool ExecutionContext::admits(bool caller_is_local, std::string_view document_url) const {
  if (kind == Kind::Local) return caller_is_local;
  // A remote context without a compiled matcher admits nobody, and a local caller is turned away
  // even if the pattern would accept its URL.
  return !caller_is_local && matcher && matcher->test(document_url);
}

std::string not_allowed_text(std::string_view address) {
  return "Command " + std::string(address) + " not allowed by ACL";
}

std::string plugin_not_found_text(std::string_view service) {
  return "plugin " + std::string(service) + " not found";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

AccessCheck::AccessCheck(const CapabilityGrant& grant, const ServiceDirectory& services,
                         std::string channel_fetch_address)
    : grant_(grant),
      services_(services),
      channel_fetch_address_(std::move(channel_fetch_address)) {}

std::vector<const GrantEntry*> AccessCheck::applying_entries(std::string_view address,
                                                             const CallSite& site) const {
  const bool local = is_local_document(site.document_url);
  // A denial needs only the context: labels are not compared.
  if (const auto denied = grant_.denied.find(address); denied != grant_.denied.end()) {
    // Runs before the allowed table is read, so one fitting denial outweighs every allowed entry.
    // The caller sees the same empty list as for an address that was never granted.
    for (const auto& entry : denied->second) {
      if (entry.context.admits(local, site.document_url)) return {};
    }
  }
  std::vector<const GrantEntry*> applying;
  const auto allowed = grant_.allowed.find(address);
  if (allowed == grant_.allowed.end()) return applying;
  for (const auto& entry : allowed->second) {
    // Either label is enough: an entry with windows {"main"} and no webviews covers every web view
    // in the window "main".
    const bool label_matches = any_glob_matches(entry.webviews, site.webview_label) ||
                               any_glob_matches(entry.windows, site.window_label);
    if (label_matches && entry.context.admits(local, site.document_url)) {
      applying.push_back(&entry);
    }
  }
  return applying;
}

Result<AdmittedCall> AccessCheck::check(std::string_view address, const CallSite& site) const {
  const bool plugin = address.starts_with(kCommandPrefix);
  std::vector<const GrantEntry*> entries;
  // Only the grant is skipped: entries stays empty, and the service and command must still be
  // found below.
  if (plugin && address == channel_fetch_address_) {
    // The page collects streamed data with it; the grant never stands in its way.
  } else if (!plugin && is_local_document(site.document_url)) {
    // A command of the program's own: local content skips the grant, and there are none.
    return make_error(command_not_found_text(address));
  } else {
    entries = applying_entries(address, site);
    if (entries.empty()) return make_error(not_allowed_text(address));
    // Even a granted address ends here when it lacks the prefix, which keeps it away from
    // split_address.
    if (!plugin) return make_error(command_not_found_text(address));
  }
  const auto [service, command] = split_address(address);
  if (!services_.has_service(service)) return make_error(plugin_not_found_text(service));
  if (!services_.has_command(service, command)) return make_error(command_not_found_text(command));
  return AdmittedCall{std::string(service), std::string(command), std::move(entries)};
}

}  // namespace brevanto::manifest
