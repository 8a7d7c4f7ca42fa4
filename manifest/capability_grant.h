// The capability grant: which native commands a page may call, from where, in which window.
//
// The grant is held as two command tables (allowed and denied), keyed by command address
// ("plugin:" + service + "|" + command). Each entry names the window and web-view label
// patterns it applies to and the execution context it admits: local content, or remote pages
// whose URL a pattern accepts. The tables are made once when the manifest is built.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/result.h"

namespace brevanto::manifest {

// The scheme word of the shell's local asset origin, and that origin. The bridge, the
// navigation policy and the shells read them from here.
inline constexpr char kLocalScheme[] = "local";
inline constexpr char kLocalOrigin[] = "local://localhost";

// The address prefix of every native command of a service.
inline constexpr std::string_view kCommandPrefix = "plugin:";

// The bridge's channel-fetch command, which the check never refuses.
inline constexpr char kChannelFetchAddress[] = "plugin:channel|fetch";

// Whether a document URL belongs to the local asset origin: scheme "local", host "localhost",
// no port and no credentials, any path, query or fragment.
[[nodiscard]] bool is_local_document(std::string_view url);

// A compiled remote URL pattern.
class RemoteUrlPattern {
 public:
  virtual ~RemoteUrlPattern() = default;
  [[nodiscard]] virtual bool test(std::string_view url) const = 0;
};

// Makes a compiled pattern from its text (for example "https://mail.brevanto.com/*").
using RemotePatternCompiler =
    std::function<Result<std::shared_ptr<const RemoteUrlPattern>>(std::string_view pattern)>;

struct ExecutionContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string pattern;                              // Remote: the pattern text
  std::shared_ptr<const RemoteUrlPattern> matcher;  // Remote: the compiled pattern

  [[nodiscard]] static ExecutionContext local() { return {}; }

  // Local matches a local caller; a remote pattern matches a remote caller whose URL it accepts.
  [[nodiscard]] bool admits(bool caller_is_local, std::string_view document_url) const;

  // Contexts compare by kind and pattern text.
  friend bool operator==(const ExecutionContext& a, const ExecutionContext& b) {
    return a.kind == b.kind && a.pattern == b.pattern;
  }
};

struct GrantEntry {
  std::vector<std::string> windows;   // glob patterns for the window label
  std::vector<std::string> webviews;  // glob patterns for the web-view label
  ExecutionContext context;
  std::optional<std::uint64_t> scope;  // a scope number; never set by this program's grant

  friend bool operator==(const GrantEntry&, const GrantEntry&) = default;
};

// Command address -> entries, compared exactly.
using CommandTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct CapabilityGrant {
  CommandTable allowed;  // the AllowedCommandTable
  CommandTable denied;
};

// What the check needs to know of the registered services: the bridge implements it with its
// service registry.
class ServiceDirectory {
 public:
  virtual ~ServiceDirectory() = default;
  [[nodiscard]] virtual bool has_service(std::string_view service) const = 0;
  [[nodiscard]] virtual bool has_command(std::string_view service,
                                         std::string_view command) const = 0;
};

// Who calls: the labels of the calling web view and its window, and the URL of the document
// that web view shows.
struct CallSite {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view document_url;
};

// A call that may go on to its service.
struct AdmittedCall {
  std::string service;
  std::string command;
  // The grant entries that admitted the call; empty for the channel-fetch command.
  std::vector<const GrantEntry*> entries;
};

// The texts a page receives when its call does not reach the command.
[[nodiscard]] std::string not_allowed_text(std::string_view address);
[[nodiscard]] std::string plugin_not_found_text(std::string_view service);
[[nodiscard]] std::string command_not_found_text(std::string_view command);

// Checks calls against one grant. Holds references: the grant and the directory outlive it.
class AccessCheck {
 public:
  AccessCheck(const CapabilityGrant& grant, const ServiceDirectory& services,
              std::string channel_fetch_address = kChannelFetchAddress);

  // The grant alone: the entries that let this site call the address (an empty list refuses).
  // The address must begin with "plugin:" or name a command of the program's own.
  [[nodiscard]] std::vector<const GrantEntry*> applying_entries(std::string_view address,
                                                                const CallSite& site) const;

  // The whole decision for one page call: the service and command to run, or the text the
  // page receives as the rejection of its call.
  [[nodiscard]] Result<AdmittedCall> check(std::string_view address, const CallSite& site) const;

 private:
  const CapabilityGrant& grant_;
  const ServiceDirectory& services_;
  std::string channel_fetch_address_;
};

}  // namespace brevanto::manifest
