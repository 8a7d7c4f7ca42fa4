/*
 * Decodes a PNG in two steps of libpng's simplified interface: the header first, so that the size
 * can be checked before memory is allocated, then the pixels.
 */
#include <png.h>

#include "src/base/image.h"

namespace brevanto {

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = std::string("not a PNG image: ") + image.message;
    png_image_free(&image);
    return make_error(std::move(message));
  }
  // Asks libpng to convert whatever the file holds to four bytes a pixel.
  image.format = PNG_FORMAT_RGBA;
  const std::uint64_t size = std::uint64_t{image.width} * image.height * 4;
  // 8192x8192 is exactly the limit and passes.
  if (size > kMaxImageBytes) {
    png_image_free(&image);
    return make_error("the PNG image is too large: " + std::to_string(image.width) + "x" +
                      std::to_string(image.height));
  }
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(static_cast<std::size_t>(size));
  // A row stride of 0 means rows packed without padding.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = std::string("the PNG image could not be decoded: ") + image.message;
    png_image_free(&image);
    return make_error(std::move(message));
  }
  return out;
}

}  // namespace brevanto
