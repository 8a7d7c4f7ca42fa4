// Owners for GLib's objects that every Linux part of the program shares: a GObject reference,
// a GError, and any other GLib value with its own free function. Linux only.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace brevanto::glib {

// A move-only owner of one GObject reference.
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

// Frees a GError on scope exit; out() is the slot a GLib call fills.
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

// Owns a GLib value freed by `Free` (g_variant_unref, g_main_loop_unref, g_source_unref, ...).
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* value) const noexcept {
    Free(value);
  }
};
template <class T, auto Free>
using UniquePtr = std::unique_ptr<T, Freer<Free>>;

using VariantPtr = UniquePtr<GVariant, g_variant_unref>;
using MainContextPtr = UniquePtr<GMainContext, g_main_context_unref>;
using MainLoopPtr = UniquePtr<GMainLoop, g_main_loop_unref>;
using SourcePtr = UniquePtr<GSource, g_source_unref>;
using ErrorPtr = UniquePtr<GError, g_error_free>;
using CharPtr = UniquePtr<char, g_free>;
using StrvPtr = UniquePtr<char*, g_strfreev>;

}  // namespace brevanto::glib
