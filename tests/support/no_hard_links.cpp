/*
 * Replaces link(2) for the process and refuses it while at least one NoHardLinks object lives.
 * Counting the live objects lets scopes nest, and each reports refusals as the difference from the
 * total at its creation.
 */
#include "support/no_hard_links.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> g_active{0};
std::atomic<int> g_refused{0};
}  // namespace

extern "C" int link(const char* from, const char* to) noexcept {
  if (g_active.load() > 0) {
    g_refused.fetch_add(1);
    errno = EPERM;
    return -1;
  }
  using Link = int (*)(const char*, const char*);
  // RTLD_NEXT skips this definition; calling link by name would recurse.
  static const Link real = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "link"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(from, to);
}

namespace brimo::test {

NoHardLinks::NoHardLinks() : refused_before_(g_refused.load()) { g_active.fetch_add(1); }
NoHardLinks::~NoHardLinks() { g_active.fetch_sub(1); }
int NoHardLinks::refused() const { return g_refused.load() - refused_before_; }

}  // namespace brimo::test
