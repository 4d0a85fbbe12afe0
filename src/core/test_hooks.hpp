#pragma once
// Hooks through which tests steer a running app: environment variables named BRIMO_TEST_*. They are
// compiled only into builds configured with BRIMO_TEST_HOOKS=ON (the ci preset that the tests use);
// any other build has no code that reads them. Guard each hook with `#if BRIMO_TEST_HOOKS`.
#ifndef BRIMO_TEST_HOOKS
#define BRIMO_TEST_HOOKS 0
#endif

namespace brimo::test_hooks {

inline constexpr bool kEnabled = BRIMO_TEST_HOOKS != 0;

}  // namespace brimo::test_hooks
