/*
 * Turns a launch's working directory and arguments into one flat message and splits it back, so
 * the encoders and the decoder must keep the same field order and separator.
 */
#include "src/single_instance/hand_over.h"

#include "src/base/text.h"

namespace brevanto::single_instance {

GuardNames guard_names(std::string_view identifier) {
  const std::string id(identifier);
  return GuardNames{id + "-sim", id + "-sic", id + "-siw"};
}

std::string encode_hand_over(std::string_view working_directory,
                             std::span<const std::string> arguments) {
  std::string out = text::utf8_lossy(working_directory);
  for (const auto& argument : arguments) {
    // The separator goes before each argument, so an empty argument still leaves its mark and a
    // launch without arguments adds none.
    out.push_back('\0');
    out += text::utf8_lossy(argument);
  }
  return out;
}

std::string encode_hand_over(std::u16string_view working_directory,
                             std::span<const std::u16string> arguments) {
  std::string out = text::utf16_to_utf8(working_directory);
  for (const auto& argument : arguments) {
    out.push_back('\0');
    out += text::utf16_to_utf8(argument);
  }
  return out;
}

std::optional<LaunchRequest> decode_hand_over(std::uint64_t kind, const void* data,
                                              std::size_t size) {
  std::string_view bytes;
  if (data != nullptr) bytes = std::string_view(static_cast<const char*>(data), size);
  char separator = '\0';
  if (kind == kLegacyHandOverKind) {
    separator = '|';
    // A legacy payload ends at its first NUL; if there is none, find gives npos and substr keeps
    // everything.
    bytes = bytes.substr(0, bytes.find('\0'));
  } else if (kind != kHandOverKind) {
    return std::nullopt;
  }

  // Replacement never produces a separator and never swallows an ASCII byte, so splitting the
  // decoded text is the same as splitting the bytes.
  const std::string text = text::utf8_lossy(bytes);
  LaunchRequest request;
  std::size_t start = 0;
  std::size_t end = text.find(separator);
  request.working_directory = text.substr(0, end);
  // Without a separator the whole text is the directory and this loop is skipped. A trailing
  // separator yields a last, empty argument: "/a|x|" of the older kind splits at 2 and 4 into
  // "/a", "x" and "".
  while (end != std::string::npos) {
    start = end + 1;
    end = text.find(separator, start);
    request.arguments.push_back(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return request;
}

}  // namespace brevanto::single_instance
