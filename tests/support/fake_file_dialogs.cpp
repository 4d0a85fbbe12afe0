/*
 * Answers file dialogs from a first-in, first-out script and logs each request. Both coroutines go
 * through next(), which records and answers under one lock, so the log has the same order as the
 * answers handed out.
 */
#include "support/fake_file_dialogs.hpp"

namespace brimo::test {

void FakeFileDialogs::push_answer(shell::FileDialogResult answer) {
  std::lock_guard l(m_);
  answers_.push_back(std::move(answer));
}

std::vector<DialogCall> FakeFileDialogs::calls() {
  std::lock_guard l(m_);
  return calls_;
}

shell::FileDialogResult FakeFileDialogs::next(bool save, shell::FileDialogRequest request) {
  std::lock_guard l(m_);
  calls_.push_back({save, std::move(request)});
  // An empty optional stands for a cancel, not for a failure.
  if (answers_.empty()) return std::optional<std::filesystem::path>();
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

runtime::awaitable<shell::FileDialogResult> FakeFileDialogs::open_file(shell::FileDialogRequest request) {
  co_return next(false, std::move(request));
}

runtime::awaitable<shell::FileDialogResult> FakeFileDialogs::save_file(shell::FileDialogRequest request) {
  co_return next(true, std::move(request));
}

}  // namespace brimo::test
