// Native objects that a page made (images, menus) and refers to by resource id. Each belongs to
// the document that made it: `resources|close` releases one, and a new document in the web view
// releases all of the old one's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "src/base/result.h"

namespace brevanto::bridge {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  [[nodiscard]] std::uint32_t add(std::string_view webview_label,
                                  std::shared_ptr<Resource> resource);

  // The resource with this id, made in this web view, if it is a T.
  template <class T>
  [[nodiscard]] Result<std::shared_ptr<T>> get(std::string_view webview_label,
                                               std::uint32_t rid) const {
    auto found = std::dynamic_pointer_cast<T>(find(webview_label, rid));
    if (!found) return make_error("resource id " + std::to_string(rid) + " is invalid");
    return found;
  }

  [[nodiscard]] Result<void> close(std::string_view webview_label, std::uint32_t rid);
  void document_started(std::string_view webview_label);
  [[nodiscard]] std::size_t size() const;

 private:
  [[nodiscard]] std::shared_ptr<Resource> find(std::string_view webview_label,
                                               std::uint32_t rid) const;

  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::map<std::uint32_t, std::shared_ptr<Resource>>, std::less<>>
      by_webview_;
};

}  // namespace brevanto::bridge
