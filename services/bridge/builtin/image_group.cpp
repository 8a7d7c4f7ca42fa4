// The image group ("image"): RGBA images kept as page resources. Images come from raw RGBA
// data, from PNG bytes, or from a PNG file.
#include <fstream>
#include <iterator>

#include "services/bridge/builtin/command_group.h"
#include "services/bridge/builtin/groups.h"
#include "src/base/image.h"

namespace brevanto::bridge {
namespace {

using json::Json;
using shell::Application;
using shell::Args;
using shell::CommandResult;
using shell::Invocation;

// No command in this group changes the image once it has been added, so "size" and "rgba" read it
// without a lock.
struct ImageResource : Resource {
  explicit ImageResource(RgbaImage i) : image(std::move(i)) {}
  RgbaImage image;
};

// Files the image under the calling webview's label, the same label image_arg looks under, and
// answers with the new resource id.
CommandResult add_image(ResourceTable& resources, const Invocation& call, RgbaImage image) {
  return Json(
      resources.add(call.caller.webview_label, std::make_shared<ImageResource>(std::move(image))));
}

// Fails when "rid" cannot be read as an unsigned 32-bit number or when the table has no answer for
// it; callers pass either error on unchanged.
Result<std::shared_ptr<ImageResource>> image_arg(ResourceTable& resources, const Invocation& call,
                                                 const Args& args) {
  auto rid = args.get<std::uint32_t>("rid");
  if (!rid) return std::move(rid).error();
  return resources.get<ImageResource>(call.caller.webview_label, *rid);
}

// Compares the last four characters without regard to case: "a.PNG" passes, "a.jpg" does not.
bool has_png_extension(const std::string& path) {
  // Without this test the subtraction below would wrap for a short path, and substr would throw.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char can hold in non-ASCII text.
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

}  // namespace

// The handlers keep a reference to `resources`, so the table must outlive the returned group.
std::shared_ptr<shell::Service> make_image_group(ResourceTable& resources) {
  std::map<std::string, CommandGroup::Handler, std::less<>> commands{
      {"new",
       [&resources](Application&, const Invocation& call, const Args& args) -> CommandResult {
         auto rgba = args.get<std::vector<std::uint8_t>>("rgba");
         if (!rgba) return std::move(rgba).error();
         auto width = args.get<std::uint32_t>("width");
         if (!width) return std::move(width).error();
         auto height = args.get<std::uint32_t>("height");
         if (!height) return std::move(height).error();
         const std::uint64_t expected = std::uint64_t{*width} * *height * 4;
         // The length must match exactly, at four bytes a pixel: a 16x16 image needs 1024 bytes,
         // and 1023 or 1025 is an error rather than being padded or cut.
         if (rgba->size() != expected) {
           return make_error("the RGBA data has " + std::to_string(rgba->size()) + " bytes; a " +
                             std::to_string(*width) + "x" + std::to_string(*height) +
                             " image needs " + std::to_string(expected));
         }
         return add_image(resources, call, RgbaImage{*width, *height, std::move(rgba).value()});
       }},
      {"from_bytes",
       [&resources](Application&, const Invocation& call, const Args& args) -> CommandResult {
         auto bytes = args.get<std::vector<std::uint8_t>>("bytes");
         if (!bytes) return std::move(bytes).error();
         auto image = decode_png(*bytes);
         if (!image) return std::move(image).error();
         return add_image(resources, call, std::move(image).value());
       }},
      {"from_path",
       [&resources](Application&, const Invocation& call, const Args& args) -> CommandResult {
         auto path = args.get<std::string>("path");
         if (!path) return std::move(path).error();
         // Looks at the name only, before the file is opened; whether the content is a PNG is for
         // decode_png to find out.
         if (!has_png_extension(*path))
           return make_error("only PNG files can be opened as images: " + *path);
         // Binary mode keeps Windows from translating line endings, which would alter the PNG
         // bytes.
         std::ifstream file(*path, std::ios::binary);
         if (!file) return make_error("cannot open " + *path);
         // The extra parentheses around the first iterator keep this from being parsed as a
         // function declaration. Stream buffer iterators take each byte as it is, whitespace
         // included.
         const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                               std::istreambuf_iterator<char>());
         auto image = decode_png(bytes);
         if (!image) return std::move(image).error();
         return add_image(resources, call, std::move(image).value());
       }},
      {"size",
       [&resources](Application&, const Invocation& call, const Args& args) -> CommandResult {
         auto image = image_arg(resources, call, args);
         if (!image) return std::move(image).error();
         return Json{{"width", (*image)->image.width}, {"height", (*image)->image.height}};
       }},
      {"rgba",
       [&resources](Application&, const Invocation& call, const Args& args) -> CommandResult {
         auto image = image_arg(resources, call, args);
         if (!image) return std::move(image).error();
         // Answers the pixels alone as one binary value; the page needs "size" to know how they
         // divide into rows.
         return Json::binary((*image)->image.rgba);
       }},
  };
  return std::make_shared<CommandGroup>("image", std::move(commands));
}

}  // namespace brevanto::bridge
