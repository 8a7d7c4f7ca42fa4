// JSON helpers over nlohmann::json: a strict reader that reports a key given twice, and typed
// field readers whose messages name the missing, repeated or mistyped key.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/base/result.h"

namespace brevanto::json {

// Objects keep their keys in insertion order: records are written in their documented order.
using Json = nlohmann::ordered_json;

// A document read by parse_strict. A repeated key does not stop the reading: it is recorded
// with the top-level key under which it stands, so that a command can reject exactly the
// argument that carries it. (At the top level itself, `top_key` and `key` are the same.)
struct RepeatedKey {
  std::string top_key;
  std::string key;
  std::vector<std::string> path;  // the object keys from the top level down to `key`
};

struct Document {
  Json value;
  std::vector<RepeatedKey> repeated_keys;  // in document order

  // The first repeated key at or under `top_key`, if any.
  [[nodiscard]] const RepeatedKey* repeated_under(std::string_view top_key) const;

  // The value of the top-level member `key` (null when there is none) as a document of its own,
  // with the repeated keys under it. Leaves this document's value moved from.
  [[nodiscard]] Document take_member(std::string_view key);
};

// Reads JSON text. Fails on malformed text (the message says where), invalid UTF-8, and
// nesting deeper than kMaxDepth.
inline constexpr std::size_t kMaxDepth = 512;
[[nodiscard]] Result<Document> parse_strict(std::string_view text);

// As parse_strict, but a repeated key anywhere is an error: "duplicate field `key`".
[[nodiscard]] Result<Json> parse_unique(std::string_view text);

// Compact serialisation that never throws: invalid UTF-8 in strings is replaced by U+FFFD.
[[nodiscard]] std::string dump(const Json& value);

// Pretty serialisation with two-space indentation, never throwing.
[[nodiscard]] std::string dump_pretty(const Json& value);

// ---- Typed reading --------------------------------------------------------------------------

// Messages, shared by every reader so that all services speak alike.
[[nodiscard]] std::string missing_field(std::string_view key);
[[nodiscard]] std::string duplicate_field(std::string_view key);
[[nodiscard]] std::string type_name(const Json& value);

// Reads one value as T. Supported: bool, std::string, the integer types, double, Json (any
// value), std::vector<U> and std::optional<U> of those (null reads as empty). `key` names the
// value in the messages.
template <class T>
struct Reader;

template <class T>
[[nodiscard]] Result<T> read_value(const Json& value, std::string_view key) {
  return Reader<T>::read(value, key);
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class U>
inline constexpr bool kIsOptional<std::optional<U>> = true;

// Required field: missing is an error. For std::optional<U>, a missing field reads as empty.
template <class T>
[[nodiscard]] Result<T> read_field(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) {
    if constexpr (kIsOptional<T>) {
      return T{};
    } else {
      return make_error(missing_field(key));
    }
  }
  return read_value<T>(*it, key);
}

// Field with a default when missing (null is read by T's own rules).
template <class T>
[[nodiscard]] Result<T> read_field_or(const Json& object, std::string_view key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  return read_value<T>(*it, key);
}

[[nodiscard]] std::string invalid_type(const Json& value, std::string_view expected,
                                       std::string_view key);

template <>
struct Reader<bool> {
  static Result<bool> read(const Json& v, std::string_view key) {
    if (!v.is_boolean()) return make_error(invalid_type(v, "a boolean", key));
    return v.get<bool>();
  }
};

template <>
struct Reader<std::string> {
  static Result<std::string> read(const Json& v, std::string_view key) {
    if (!v.is_string()) return make_error(invalid_type(v, "a string", key));
    return v.get<std::string>();
  }
};

template <>
struct Reader<double> {
  static Result<double> read(const Json& v, std::string_view key) {
    if (!v.is_number()) return make_error(invalid_type(v, "a number", key));
    return v.get<double>();
  }
};

template <>
struct Reader<Json> {
  static Result<Json> read(const Json& v, std::string_view) { return v; }
};

[[nodiscard]] std::string out_of_range(const Json& value, std::string_view type,
                                       std::string_view key);

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Reader<T> {
  static constexpr std::string_view type_text() {
    if constexpr (std::is_same_v<T, std::int32_t>)
      return "a signed 32-bit integer";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
      return "an unsigned 32-bit integer";
    else if constexpr (std::is_same_v<T, std::int64_t>)
      return "a signed 64-bit integer";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
      return "an unsigned 64-bit integer";
    else
      return "an integer";
  }
  static Result<T> read(const Json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return make_error(out_of_range(v, type_text(), key));
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (n < 0) return make_error(out_of_range(v, type_text(), key));
        if (static_cast<std::uint64_t>(n) >
            static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return make_error(out_of_range(v, type_text(), key));
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return make_error(out_of_range(v, type_text(), key));
      }
      return static_cast<T>(n);
    }
    return make_error(invalid_type(v, type_text(), key));
  }
};

template <class U>
struct Reader<std::optional<U>> {
  static Result<std::optional<U>> read(const Json& v, std::string_view key) {
    if (v.is_null()) return std::optional<U>{};
    auto inner = Reader<U>::read(v, key);
    if (!inner) return std::move(inner).error();
    return std::optional<U>{std::move(inner).value()};
  }
};

template <class U>
struct Reader<std::vector<U>> {
  static Result<std::vector<U>> read(const Json& v, std::string_view key) {
    if (!v.is_array()) return make_error(invalid_type(v, "a list", key));
    std::vector<U> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto inner = Reader<U>::read(item, key);
      if (!inner) return std::move(inner).error();
      out.push_back(std::move(inner).value());
    }
    return out;
  }
};

}  // namespace brevanto::json
