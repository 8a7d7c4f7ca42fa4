// A move-only owner of one GObject reference.
#pragma once

#include <glib-object.h>

#include <utility>

namespace brevanto::shell::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  static GObjectPtr adopt(T* object) noexcept { return GObjectPtr(object); }
  // Takes a new reference; a floating reference is sunk.
  static GObjectPtr retain(T* object) noexcept {
    if (object) g_object_ref_sink(object);
    return GObjectPtr(object);
  }

  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  void reset() noexcept {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }
  [[nodiscard]] T* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) noexcept : object_(object) {}
  T* object_ = nullptr;
};

// Frees a GError on scope exit.
struct GErrorOwner {
  GError* error = nullptr;
  GErrorOwner() = default;
  GErrorOwner(const GErrorOwner&) = delete;
  GErrorOwner& operator=(const GErrorOwner&) = delete;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  GError** out() noexcept { return &error; }
};

}  // namespace brevanto::shell::gtk
