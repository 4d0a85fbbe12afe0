#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace brimo::shared_library {
namespace {

TEST(SharedLibrary, OpensResolvesAndNamesWhatIsMissing) {
  auto missing = Library::open("libbrimo-no-such-library.so.9");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not load libbrimo-no-such-library.so.9: "))
      << missing.error();

  auto libc = Library::open("libc.so.6");
  ASSERT_TRUE(libc) << libc.error();
  decltype(&std::strlen) length = nullptr;
  libc->need(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
  EXPECT_FALSE(libc->missing());

  // The first name it lacks is the one named; the names after it are still resolved.
  decltype(&std::strlen) absent = &std::strlen, later_absent = &std::strlen, present = nullptr;
  libc->need(absent, "brimo_no_such_symbol");
  libc->need(later_absent, "brimo_no_such_symbol_either");
  libc->need(present, "strlen");
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(later_absent, nullptr);
  EXPECT_NE(present, nullptr);
  EXPECT_EQ(libc->missing(), "libc.so.6 lacks brimo_no_such_symbol");
}

struct Table {
  decltype(&std::strlen) length = nullptr;
  decltype(&std::strlen) absent = nullptr;
};

TEST(SharedLibrary, ATableLoadsWholeOrSaysWhatFailed) {
  auto whole = load_table<Table>("libc.so.6", [](Library& so, Table& t) { so.need(t.length, "strlen"); });
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->length("four"), 4u);

  auto lacking = load_table<Table>("libc.so.6", [](Library& so, Table& t) {
    so.need(t.length, "strlen");
    so.need(t.absent, "brimo_no_such_symbol");
  });
  ASSERT_FALSE(lacking);
  EXPECT_EQ(lacking.error(), "libc.so.6 lacks brimo_no_such_symbol");

  bool resolved = false;
  auto unopened =
      load_table<Table>("libbrimo-no-such-library.so.9", [&](Library&, Table&) { resolved = true; });
  ASSERT_FALSE(unopened);
  EXPECT_TRUE(unopened.error().starts_with("could not load libbrimo-no-such-library.so.9"));
  EXPECT_FALSE(resolved);
}

}  // namespace
}  // namespace brimo::shared_library
