#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace brimo::shared_library {
namespace {

TEST(SharedLibrary, OpensResolvesAndNamesWhatIsMissing) {
  auto missing = Library::open("libbrimo-no-such-library.so.9");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not load libbrimo-no-such-library.so.9: ")) << missing.error();

  auto libc = Library::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(libc->resolve(length, "strlen"));
  EXPECT_EQ(length("four"), 4u);

  decltype(&std::strlen) absent = &std::strlen;
  EXPECT_FALSE(libc->resolve(absent, "brimo_no_such_symbol"));
  EXPECT_EQ(absent, nullptr);
}

}  // namespace
}  // namespace brimo::shared_library
