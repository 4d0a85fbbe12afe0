#pragma once
// A library the host needs only in some sessions (the HTTP client, the sound decoder), opened when it is
// first used and in a scope of its own: its chain of dependencies then costs nothing at start, and the
// libraries WebKit opens later are not looked up through it.
#include <expected>
#include <optional>
#include <string>

namespace brimo::shared_library {

class Library {
 public:
  // Opens `soname` with every symbol bound at once; it stays loaded for the life of the process.
  static std::expected<Library, std::string> open(const std::string& soname);

  // Points `fn` at the library's `name`, or at nothing when the library lacks it; `missing` then
  // names the first such name.
  template <class F>
  void need(F*& fn, const char* name) {
    fn = reinterpret_cast<F*>(symbol(name));
    if (!fn && !missing_) missing_ = name;
  }
  std::optional<std::string> missing() const {
    if (!missing_) return std::nullopt;
    return soname_ + " lacks " + missing_;
  }

 private:
  Library(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* symbol(const char* name) const;

  void* handle_;
  std::string soname_;
  const char* missing_ = nullptr;
};

// Opens `soname` and fills a table of its entry points, `resolve(library, table)` calling `need` for
// each; the error names the library that did not open, or the first entry point it lacks.
template <class Table, class Resolve>
std::expected<Table, std::string> load_table(const std::string& soname, Resolve resolve) {
  auto library = Library::open(soname);
  if (!library) return std::unexpected(library.error());
  Table table{};
  resolve(*library, table);
  if (auto missing = library->missing()) return std::unexpected(*missing);
  return table;
}

}  // namespace brimo::shared_library
