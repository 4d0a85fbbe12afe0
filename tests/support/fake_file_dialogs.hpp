#pragma once
// File dialogs that answer without a display: each call takes the next scripted answer (a cancel when
// none is left) and records what it was asked.
#include <deque>
#include <mutex>
#include <vector>

#include "shell/file_dialogs.hpp"

namespace brimo::test {

struct DialogCall {
  bool save = false;
  shell::FileDialogRequest request;
};

class FakeFileDialogs final : public shell::FileDialogs {
 public:
  void push_answer(shell::FileDialogResult answer);
  std::vector<DialogCall> calls();
  runtime::awaitable<shell::FileDialogResult> open_file(shell::FileDialogRequest request) override;
  runtime::awaitable<shell::FileDialogResult> save_file(shell::FileDialogRequest request) override;

 private:
  shell::FileDialogResult next(bool save, shell::FileDialogRequest request);
  std::mutex m_;
  std::deque<shell::FileDialogResult> answers_;
  std::vector<DialogCall> calls_;
};

// Installs fresh fake dialogs for the life of the object.
class ScopedFakeDialogs {
 public:
  ScopedFakeDialogs() : dialogs_(std::make_shared<FakeFileDialogs>()) { shell::set_file_dialogs(dialogs_); }
  ~ScopedFakeDialogs() { shell::set_file_dialogs(nullptr); }
  FakeFileDialogs& operator*() { return *dialogs_; }
  FakeFileDialogs* operator->() { return dialogs_.get(); }

 private:
  std::shared_ptr<FakeFileDialogs> dialogs_;
};

}  // namespace brimo::test
