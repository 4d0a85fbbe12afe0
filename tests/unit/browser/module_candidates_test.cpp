/*
 * Checks how a list of loaded module paths is narrowed to those from outside the system folder and
 * the browser's own folder. The two prefix functions return lowercase folder names, and
 * filter_module_candidates drops the paths that begin with them. candidate_list does the narrowing
 * from a ModuleProfile and returns the result sorted, without repeats and at most sixteen long. On
 * Linux the paths come from mapped_executable_paths and the profile from linux_profile.
 */
#include "browser/module_candidates.hpp"

#include <gtest/gtest.h>

namespace brimo::browser {
namespace {

using List = std::vector<std::string>;

// An unset or empty windir falls back to c:\windows. Prefixes are compared as text without regard
// to case and need no separator after them, so c:\windows also covers C:\WindowsApps, and
// c:\runtime\app also covers C:\Runtime\App2.
TEST(ModuleCandidates, WindowsFilterVectors) {
  struct Case {
    const char* windir;  // nullptr: unset
    List modules;
    List want;
  } cases[] = {
      {"C:\\WINDOWS",
       {"C:\\Windows\\System32\\ntdll.dll", "D:\\Overlay\\Hook64.DLL"},
       {"D:\\Overlay\\Hook64.DLL"}},
      {nullptr, {"C:\\Windows\\System32\\kernel32.dll"}, {}},
      {"", {"C:\\Windows\\System32\\kernel32.dll"}, {}},
      {nullptr, {"C:\\WindowsApps\\Vendor\\x.dll", "D:\\Tools\\MSEdgeWebView2.exe"}, {}},
      {nullptr,
       {"C:\\Runtime\\App\\msedgewebview2.exe", "C:\\Runtime\\App\\msedge.dll",
        "C:\\Runtime\\App\\Locales\\x.dll", "C:\\Runtime\\App2\\y.dll", "C:\\Other\\z.dll"},
       {"C:\\Other\\z.dll"}},
      {nullptr,
       {"C:\\Runtime\\App\\msedge.dll", "D:/Tools/x.dll"},
       {"C:\\Runtime\\App\\msedge.dll", "D:/Tools/x.dll"}},
  };
  for (const auto& c : cases) {
    auto prefix = windows_folder_prefix(c.windir);
    // The browser's folder is found from the snapshot itself. In the last case no entry is named
    // msedgewebview2.exe, so there is no browser prefix and msedge.dll stays in the list.
    auto browser = browser_folder_prefix(c.modules, "msedgewebview2.exe");
    EXPECT_EQ(filter_module_candidates(c.modules, prefix, browser), c.want) << c.modules.front();
  }
  EXPECT_EQ(windows_folder_prefix(nullptr), "c:\\windows");
  EXPECT_EQ(browser_folder_prefix({"x.dll", "C:\\Runtime\\App\\MSEdgeWebView2.EXE"}, "msedgewebview2.exe"),
            "c:\\runtime\\app");
  // A bare file name has no folder. The answer must be nullopt and not an empty string, since an
  // empty prefix would match every path.
  EXPECT_EQ(browser_folder_prefix({"msedgewebview2.exe"}, "msedgewebview2.exe"), std::nullopt);
}

// Both slashes separate, and a trailing separator or a final "." is skipped, so C:\a\. gives "a".
// A path that ends in ".." or is only a root has no last component, and \\server\share counts as a
// root as a whole.
TEST(ModuleCandidates, LastComponentByWindowsRules) {
  struct Case {
    const char* path;
    std::optional<std::string_view> want;
  } cases[] = {
      {"C:\\a\\b.dll", "b.dll"},
      {"C:/a/b.dll/", "b.dll"},
      {"C:\\a\\..", std::nullopt},
      {"C:\\", std::nullopt},
      {"C:", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"\\\\server\\share\\m.dll", "m.dll"},
      {"\\\\?\\C:\\m.dll", "m.dll"},
      {"/usr/lib/libc.so.6", "libc.so.6"},
      {"plain.dll", "plain.dll"},
      {"C:\\a\\.", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_component(c.path), c.want) << c.path;
}

// Entries are compared without regard to ASCII case, and the first spelling of a run is the one
// kept: a, A, a, b, B becomes a, b. Repeats with another entry between them survive, so a caller
// that wants them all gone has to sort first.
TEST(ModuleCandidates, DedupOnlyTouchesNeighbours) {
  struct Case {
    List in, want;
  } cases[] = {
      {{}, {}},
      {{"a"}, {"a"}},
      {{"D:\\A\\x.dll", "d:\\a\\X.DLL", "D:\\B\\y.dll"}, {"D:\\A\\x.dll", "D:\\B\\y.dll"}},
      {{"D:\\A\\x.dll", "D:\\B\\y.dll", "d:\\a\\X.DLL"}, {"D:\\A\\x.dll", "D:\\B\\y.dll", "d:\\a\\X.DLL"}},
      {{"D:\\Ä.dll", "D:\\ä.dll"}, {"D:\\Ä.dll", "D:\\ä.dll"}},  // non-ASCII letters are not folded
      {{"a", "A", "a", "b", "B"}, {"a", "b"}},
  };
  // Each case is copied because dedup_module_candidates edits the list in place.
  for (auto c : cases) {
    dedup_module_candidates(c.in);
    EXPECT_EQ(c.in, c.want);
  }
}

// The sort ignores case and must keep equal paths in their incoming order. Otherwise the last
// check could end up with D:\B\y.dll instead of d:\b\Y.dll, which came earlier.
TEST(ModuleCandidates, ListIsSortedDeduplicatedAndCutAtSixteen) {
  ModuleProfile windows{{"c:\\windows"}, std::nullopt, "msedgewebview2.exe", {}};
  List twenty;
  // The list is built backwards, from t down to a. Sorting before the cut leaves a to p; cutting
  // first would leave e to t.
  for (int i = 19; i >= 0; --i)
    twenty.push_back("D:\\Hooks\\h" + std::string(1, static_cast<char>('a' + i)) + ".dll");
  List want;
  for (int i = 0; i < 16; ++i)
    want.push_back("D:\\Hooks\\h" + std::string(1, static_cast<char>('a' + i)) + ".dll");
  EXPECT_EQ(candidate_list(twenty, windows), want);
  // After the sort every case variant is gone and the one first in the snapshot stays.
  EXPECT_EQ(candidate_list({"d:\\b\\Y.dll", "D:\\A\\x.dll", "D:\\B\\y.dll", "d:\\a\\X.DLL"}, windows),
            (List{"D:\\A\\x.dll", "d:\\b\\Y.dll"}));
}

TEST(ModuleCandidates, LinuxProfileFromProcMaps) {
  std::string maps =
      "55d0c000-55d0d000 r--p 00000000 08:01 100 /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess\n"
      "55d0d000-55d0e000 r-xp 00001000 08:01 100 /usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess\n"
      "7f00000-7f00100 r-xp 00000000 08:01 200 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
      "7f00100-7f00200 r-xp 00000000 08:01 201 "
      "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/injected-bundle/libwebkit2gtkinjectedbundle.so\n"
      "7f00200-7f00300 r-xp 00000000 08:01 300 /opt/overlay/libMangoOverlay.so\n"
      "7f00300-7f00400 r-xp 00000000 08:01 300 /opt/overlay/libMangoOverlay.so\n"
      "7f00400-7f00500 r--p 00000000 08:01 301 /opt/overlay/data.bin\n"
      "7f00500-7f00600 r-xp 00000000 08:01 302 /usr/lib/x86_64-linux-gnu/libgamehook.so\n"
      "7f00600-7f00700 r-xp 00000000 08:01 303 /tmp/t/libReShade64.so (deleted)\n"
      "7f00700-7f00800 r-xp 00000000 00:01 9 /memfd:wayland-shm (deleted)\n"
      "7f00800-7f00900 r-xp 00000000 00:00 0 [vdso]\n"
      "7f00900-7f00a00 rw-p 00000000 00:00 0\n";
  // Only executable mappings with a real file path count, so data.bin, the memfd entry, [vdso] and
  // the unnamed region are left out. A file mapped several times appears once, in order of first
  // appearance, and the " (deleted)" suffix is removed from its path.
  auto mapped = mapped_executable_paths(maps);
  EXPECT_EQ(mapped,
            (List{"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess",
                  "/usr/lib/x86_64-linux-gnu/libc.so.6",
                  "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/injected-bundle/libwebkit2gtkinjectedbundle.so",
                  "/opt/overlay/libMangoOverlay.so", "/usr/lib/x86_64-linux-gnu/libgamehook.so",
                  "/tmp/t/libReShade64.so"}));
  // The second argument is in the form of LD_PRELOAD. Naming libgamehook.so there keeps it in the
  // list although it lies in a system folder.
  auto profile = linux_profile("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "libgamehook.so");
  EXPECT_EQ(candidate_list(mapped, profile),
            (List{"/opt/overlay/libMangoOverlay.so", "/tmp/t/libReShade64.so",
                  "/usr/lib/x86_64-linux-gnu/libgamehook.so"}));
  // A preloaded path is kept by its full path too; without LD_PRELOAD the system folder drops it.
  EXPECT_EQ(candidate_list(mapped,
                           linux_profile("/x/WebKitWebProcess", "/usr/lib/x86_64-linux-gnu/libgamehook.so:"))
                .size(),
            3u);
  // With nothing preloaded, libgamehook.so is dropped in the same way as libc.so.6 beside it.
  EXPECT_EQ(
      candidate_list(mapped, linux_profile("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "")),
      (List{"/opt/overlay/libMangoOverlay.so", "/tmp/t/libReShade64.so"}));
}

}  // namespace
}  // namespace brimo::browser
