// The URL parser's instruction count per address, for callgrind: parses the URL benchmark's
// list once to warm up (ICU's tables, the allocator), then once inside measured_pass(), which
// bench/url_instructions.sh collects alone. Counts do not depend on the machine's load.
//   url-instructions <inputs.json>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/base/url/url.h"

namespace {

struct Input {
  std::string input;
  std::optional<std::string> base;
};

std::size_t parse_all(const std::vector<Input>& list) {
  std::size_t sink = 0;
  for (const auto& item : list) {
    const auto url = item.base ? brevanto::url::Url::parse(item.input, *item.base)
                               : brevanto::url::Url::parse(item.input);
    sink += url ? url->href().size() : 1;
  }
  return sink;
}

}  // namespace

extern "C" __attribute__((noinline)) std::size_t measured_pass(const void* list) {
  return parse_all(*static_cast<const std::vector<Input>*>(list));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: url-instructions <inputs.json>\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  auto doc = brevanto::json::parse_strict(text.str());
  if (!doc || !doc->value.is_array()) return 1;
  std::vector<Input> list;
  for (const auto& row : doc->value) {
    Input item{row.at(0).get<std::string>(), std::nullopt};
    if (!row.at(1).is_null()) item.base = row.at(1).get<std::string>();
    list.push_back(std::move(item));
  }
  const std::size_t warm = parse_all(list);
  const std::size_t measured = measured_pass(&list);
  std::printf("%zu inputs (%zu)\n", list.size(), warm == measured ? measured : 0);
  return warm == measured ? 0 : 1;
}
