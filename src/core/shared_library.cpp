/*
 * Opens a library and looks up its symbols by name. The handle is not closed here, so resolved
 * pointers stay valid.
 */
#include "core/shared_library.hpp"

#include <dlfcn.h>

namespace brimo::shared_library {

std::expected<Library, std::string> Library::open(const std::string& soname) {
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Read once, because dlerror clears its message.
    const char* why = ::dlerror();
    return std::unexpected("could not load " + soname + (why ? std::string(": ") + why : std::string()));
  }
  return Library(handle, soname);
}

void* Library::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace brimo::shared_library
