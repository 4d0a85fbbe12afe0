#pragma once
// A library the host needs only in some sessions (the HTTP client, the sound decoder), opened when it is
// first used and in a scope of its own: its chain of dependencies then costs nothing at start, and the
// libraries WebKit opens later are not looked up through it.
#include <expected>
#include <string>

namespace brimo::shared_library {

class Library {
 public:
  // Opens `soname` with every symbol bound at once; it stays loaded for the life of the process.
  static std::expected<Library, std::string> open(const std::string& soname);

  // Points `fn` at the library's `name`; false when the library lacks it.
  template <class F>
  bool resolve(F*& fn, const char* name) const {
    fn = reinterpret_cast<F*>(symbol(name));
    return fn != nullptr;
  }
  const std::string& soname() const { return soname_; }

 private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name) const;

  void* handle_;
  std::string soname_;
};

}  // namespace brimo::shared_library
