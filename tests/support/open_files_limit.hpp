#pragma once
// The test process's soft limit of open files, lowered for one test and put back after it (CTest runs
// each test in a process of its own; this also keeps a whole-binary run sound).
#include <sys/resource.h>

#include <algorithm>

namespace brimo::test {

class LoweredOpenFilesLimit {
 public:
  explicit LoweredOpenFilesLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low{std::min(soft, saved_.rlim_max), saved_.rlim_max};
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~LoweredOpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
  LoweredOpenFilesLimit(const LoweredOpenFilesLimit&) = delete;
  LoweredOpenFilesLimit& operator=(const LoweredOpenFilesLimit&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace brimo::test
