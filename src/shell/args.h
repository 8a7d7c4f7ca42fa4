// Reading a command's arguments from its payload object, with the page bridge's failure texts:
//   invalid args `<key>` for command `<command>`: <reader message>
//   command <command> expected a value for key <key>      (the payload is not an object)
//   invalid channel value ...                              (a malformed channel reference)
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/base/json.h"
#include "src/shell/service.h"

namespace brevanto::shell {

[[nodiscard]] std::string invalid_args(std::string_view command, std::string_view key,
                                       std::string_view message);

class Args {
 public:
  explicit Args(const Invocation& call) : call_(call) {}

  // A required argument (std::optional<T>: missing or null reads as empty).
  template <class T>
  [[nodiscard]] Result<T> get(std::string_view key) const {
    auto raw = lookup(key);
    if (!raw) return std::move(raw).error();
    if (*raw == nullptr) {
      if constexpr (json::kIsOptional<T>) {
        return T{};
      } else {
        return make_error(invalid_args(call_.command, key, json::missing_field(key)));
      }
    }
    auto value = json::read_value<T>(**raw, key);
    if (!value) return make_error(invalid_args(call_.command, key, value.error().message));
    return value;
  }

  // The channel named by a "__CHANNEL__:<id>" argument.
  [[nodiscard]] Result<std::shared_ptr<Channel>> channel(std::string_view key) const;

  // The raw value, for services with readers of their own; null when missing. A repeated key
  // under `key` is reported here.
  [[nodiscard]] Result<const json::Json*> lookup(std::string_view key) const;

  [[nodiscard]] const Invocation& call() const { return call_; }

 private:
  const Invocation& call_;
};

}  // namespace brevanto::shell
