#include "platform/page_painting.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace brimo {
namespace {

using platform::cpu_painting_switch;
using platform::has_usable_render_node;

TEST(PagePainting, FindsARenderNodeAmongTheDeviceFiles) {
  test::TempDir dir;
  EXPECT_FALSE(has_usable_render_node(dir.path() / "absent")) << "no /dev/dri at all";
  EXPECT_FALSE(has_usable_render_node(dir.path())) << "an empty folder";
  test::put(dir.path() / "card0", "");
  test::put(dir.path() / "by-path" / "pci-0000:00:02.0-card", "");
  EXPECT_FALSE(has_usable_render_node(dir.path())) << "a primary node alone is no render node";
  test::put(dir.path() / "renderD128", "");
  EXPECT_TRUE(has_usable_render_node(dir.path()));
  EXPECT_FALSE(has_usable_render_node(dir.path() / "renderD128")) << "a file where the folder should be";
}

TEST(PagePainting, AsksForCpuPaintingOnlyWithoutAGpuAndWithoutAChoiceOfTheUser) {
  struct Case {
    const char* user;
    const char* libgl_software;
    bool render_node;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, true, std::nullopt},  // a GPU: WebKit's own choice stands
      {nullptr, nullptr, false, "1"},          // no GPU device: software GL would paint
      {nullptr, "1", true, "1"},               // software GL forced although a GPU is there
      {nullptr, "true", true, "1"},
      {nullptr, "0", true, std::nullopt},
      {nullptr, "", true, std::nullopt},
      {"0", nullptr, false, std::nullopt},  // the user's value wins either way
      {"1", nullptr, true, std::nullopt},
      {"", "1", false, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cpu_painting_switch(c.user, c.libgl_software, c.render_node), c.expected)
        << "user=" << (c.user ? c.user : "(unset)")
        << " libgl=" << (c.libgl_software ? c.libgl_software : "(unset)") << " render_node=" << c.render_node;
}

}  // namespace
}  // namespace brimo
