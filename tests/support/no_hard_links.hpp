#pragma once
// While one of these lives, link(2) fails with EPERM in this process, as it does on a file system
// without hard links (FAT, exFAT, many FUSE mounts). The test binary defines `link` itself, so the
// code under test reaches this definition instead of the C library's.
namespace brimo::test {

class NoHardLinks {
 public:
  NoHardLinks();
  ~NoHardLinks();
  NoHardLinks(const NoHardLinks&) = delete;
  NoHardLinks& operator=(const NoHardLinks&) = delete;
  // Links refused since this one was made.
  int refused() const;

 private:
  int refused_before_;
};

}  // namespace brimo::test
