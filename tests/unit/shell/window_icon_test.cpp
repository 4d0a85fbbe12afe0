/*
 * Decodes the embedded default window icon with GdkPixbuf and checks its size and alpha channel.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "shell/embedded_assets.hpp"

namespace brimo::shell {
namespace {

TEST(DefaultWindowIcon, IsA32By32ImageWithAlpha) {
  auto png = default_window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(loader);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_TRUE(icon);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // The loader owns the pixbuf, so this must follow the last use of icon, which needs no release
  // of its own.
  g_object_unref(loader);
}

}  // namespace
}  // namespace brimo::shell
