// The periodic refresh's wait: 720 s, shortened by BRIMO_TEST_SESSION_REFRESH_MS only in test-hook builds.
#include "session/session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/test_hooks.hpp"

namespace brimo {
namespace {

using namespace std::chrono_literals;

TEST(SessionRefreshInterval, TheTestHookShortensItOnlyInTestHookBuilds) {
  constexpr const char* kVar = "BRIMO_TEST_SESSION_REFRESH_MS";
  struct Case {
    const char* value;  // nullptr: unset
    // The expected wait when hooks are compiled in; without them each row expects 720 s.
    std::chrono::steady_clock::duration hooked;
  };
  // 100 ms is the shortest wait accepted, so "99" falls back to 720 s instead of being raised to
  // 100. A number followed by other characters is refused as a whole.
  const Case cases[] = {
      {nullptr, 720s}, {"1500", 1500ms}, {"100", 100ms}, {"99", 720s}, {"15x", 720s}, {"", 720s},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv(kVar, c.value, 1);
    else
      ::unsetenv(kVar);
    EXPECT_EQ(session_refresh_interval(), test_hooks::kEnabled ? c.hooked : 720s)
        << (c.value ? c.value : "(unset)");
  }
  ::unsetenv(kVar);
}

}  // namespace
}  // namespace brimo
