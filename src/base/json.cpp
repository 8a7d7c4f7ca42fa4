/*
 * Reads JSON through nlohmann's event interface, so that repeated keys can be noted while the tree
 * is built, and words the messages that readers share. parse_strict feeds the parser's events to a
 * builder that fills a Document; parse_unique runs it and turns the first repeat into an error.
 * The builder keeps a stack of open containers and a parallel stack of keys, and joins the keys
 * into the path of a repeat.
 */
#include "src/base/json.h"

#include <string>

namespace brevanto::json {
namespace {

// Builds a DOM like nlohmann's own parser, and notes every key that an object repeats.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictBuilder(Document& doc) : doc_(doc) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Comes before the member's value, while the object is on top of the stack. The key is stored
  // first so that the path below ends in it, and the lookup must precede object[k], which creates
  // the member.
  bool key(string_t& k) {
    Json& object = *stack_.back();
    keys_.back() = k;
    if (object.contains(k)) {
      RepeatedKey repeated;
      for (std::size_t i = 0; i < stack_.size(); ++i) {
        // Arrays hold an empty entry in keys_ and are skipped: in {"a":[{"b":1,"b":2}]} the second
        // "b" gets the path a, b and the top key "a".
        if (stack_[i]->is_object()) repeated.path.push_back(keys_[i]);
      }
      repeated.top_key = repeated.path.front();
      repeated.key = k;
      doc_.repeated_keys.push_back(std::move(repeated));
    }
    slot_ = &object[k];  // a repeated key keeps its last value, as nlohmann does
    return true;
  }

  // Keeps the parser's message for parse_strict; returning false stops the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  std::string error_;
  // Set when open() stops the parse, in which case the parser reports no error and error_ stays
  // empty.
  bool too_deep_ = false;

 private:
  // Stores a value as the root, as an array's new last element, or in the slot of the key just
  // read, and returns its address there. The address stays valid while the value is an open
  // container, since its parent gains no element until it closes.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      doc_.value = std::move(v);
      return &doc_.value;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& v) {
    // Checked before the push: 512 containers may be open at once, and the 513th is refused.
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    stack_.push_back(place(std::move(v)));
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

  Document& doc_;
  std::vector<Json*> stack_;
  // Where the next member value goes. Each key sets it anew, since adding a member can move the
  // earlier ones.
  Json* slot_ = nullptr;
  std::vector<std::string> keys_;  // per open container: the object key being read
};

}  // namespace

const RepeatedKey* Document::repeated_under(std::string_view top_key) const {
  for (const auto& r : repeated_keys) {
    // The result points into repeated_keys and is valid only while that vector is unchanged.
    if (r.top_key == top_key) return &r;
  }
  return nullptr;
}

Document Document::take_member(std::string_view key) {
  Document member;
  if (value.is_object()) {
    const auto it = value.find(key);
    if (it != value.end()) member.value = std::move(*it);
  }
  for (const auto& r : repeated_keys) {
    // A path of one key is a repeat of the top-level member itself, not one inside it, so it is
    // left out. For "a", the path a, b, c becomes b, c with the top key "b".
    if (r.path.size() < 2 || r.path.front() != key) continue;
    RepeatedKey inner;
    inner.path.assign(r.path.begin() + 1, r.path.end());
    inner.top_key = inner.path.front();
    inner.key = r.key;
    member.repeated_keys.push_back(std::move(inner));
  }
  return member;
}

Result<Document> parse_strict(std::string_view text) {
  Document doc;
  StrictBuilder builder(doc);
  bool ok = false;
  try {
    // The last two arguments make text after the value an error and refuse comments.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true,
                         false);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  if (!ok) {
    // Tested first, because a depth stop leaves no parser message and would otherwise read as
    // "malformed JSON".
    if (builder.too_deep_)
      return make_error("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    return make_error(builder.error_.empty() ? std::string("malformed JSON") : builder.error_);
  }
  return doc;
}

Result<Json> parse_unique(std::string_view text) {
  auto doc = parse_strict(text);
  if (!doc) return std::move(doc).error();
  if (!doc->repeated_keys.empty())
    return make_error(duplicate_field(doc->repeated_keys.front().key));
  return std::move(doc->value);
}

std::string dump(const Json& value) {
  // An indent of -1 writes a single line, and non-ASCII characters are kept unescaped.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    // Both integer kinds share one wording: the parser stores 5 as unsigned and -5 as signed.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a floating-point number";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::binary:
      return "binary data";
    case Json::value_t::discarded:
      break;
  }
  return "an unknown value";
}

std::string invalid_type(const Json& value, std::string_view expected, std::string_view key) {
  return "invalid type for `" + std::string(key) + "`: found " + type_name(value) + ", expected " +
         std::string(expected);
}

// For -1 read as std::uint32_t under the key n: "invalid value for `n`: -1 is out of range for an
// unsigned 32-bit integer".
std::string out_of_range(const Json& value, std::string_view type, std::string_view key) {
  return "invalid value for `" + std::string(key) + "`: " + dump(value) + " is out of range for " +
         std::string(type);
}

}  // namespace brevanto::json
