// The Windows program's stand-in for the C++ runtime's demangler.
//
// The static runtime's only caller of abi::__cxa_demangle is its verbose std::terminate handler,
// which names an uncaught exception's type on standard error, where a windowed program normally
// has nothing attached. The demangler behind it is about 45 KiB of the executable; with this
// definition the linker never takes it from the runtime library, and the handler prints the
// type's encoded name instead (it does so whenever demangling fails). Nothing else in the
// program demangles names. The test programs keep the runtime's demangler.
#include <cxxabi.h>

#include <cstddef>

namespace __cxxabiv1 {

// "Not a valid name under the C++ ABI mangling rules" (status -2): the caller keeps the name as
// it is.
extern "C" char* __cxa_demangle(const char* /*mangled_name*/, char* /*output_buffer*/,
                                std::size_t* /*length*/, int* status) {
  if (status != nullptr) *status = -2;
  return nullptr;
}

}  // namespace __cxxabiv1
