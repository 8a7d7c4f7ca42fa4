// The IUnknown half of a COM object of our own: one thread-safe reference count that deletes the
// object when the last reference goes, and a QueryInterface that answers IUnknown and each
// interface the object implements. Windows only.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <utility>

// COM objects are destroyed by their own Release, as the final class they are, never through an
// interface pointer: the interfaces' lack of a virtual destructor is by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brevanto::win32 {

// `Interfaces` are the COM interfaces the object implements, each answered for the IID given in
// the same place at construction (IIDs are passed in: the engines' SDK headers declare theirs as
// data, not as types __uuidof could read). The object starts with the one reference that `new`
// gives, which a ComPtr adopts.
template <class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0);

 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = first();
    } else if (!find(iid, out, std::index_sequence_for<Interfaces...>{})) {
      return query_other(iid, out);
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() noexcept override {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  explicit ComObject(const std::array<IID, sizeof...(Interfaces)>& iids) : iids_(iids) {}
  virtual ~ComObject() = default;

  // Interfaces answered otherwise (IAgileObject, an aggregated marshaler): fills `out` and adds
  // the reference itself.
  virtual HRESULT query_other(REFIID, void**) noexcept { return E_NOINTERFACE; }

  // The object as its first interface, the identity COM compares.
  IUnknown* first() noexcept { return first_of<Interfaces...>(); }

 private:
  template <class First, class... Rest>
  IUnknown* first_of() noexcept {
    return static_cast<First*>(this);
  }

  template <std::size_t... I>
  bool find(REFIID iid, void** out, std::index_sequence<I...>) noexcept {
    return ((IsEqualIID(iid, iids_[I]) ? (*out = static_cast<Interfaces*>(this), true) : false) ||
            ...);
  }

  const std::array<IID, sizeof...(Interfaces)> iids_;
  std::atomic<ULONG> references_{1};
};

}  // namespace brevanto::win32

#pragma GCC diagnostic pop
