#pragma once
// Native file dialogs behind a small interface: the desktop shell installs the GTK one at start, tests
// install one that answers without a display.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime.hpp"

namespace brimo::shell {

struct FileDialogRequest {
  std::string title;
  std::string filter_name;       // display name of the one file type offered
  std::string filter_extension;  // its extension, without the dot; also added to a saved name without one
  std::string proposed_name;     // save dialogs only
  std::vector<std::string> more_extensions = {};  // further extensions of that type (open dialogs)
};

// The chosen path, nothing when the user closed the dialog, or why the dialog could not be shown.
using FileDialogResult = std::expected<std::optional<std::filesystem::path>, std::string>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // One existing file. The caller waits without blocking its thread.
  virtual runtime::awaitable<FileDialogResult> open_file(FileDialogRequest request) = 0;
  virtual runtime::awaitable<FileDialogResult> save_file(FileDialogRequest request) = 0;
};

// The process-wide dialogs; none until the shell (or a test) installs them.
void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs);
std::shared_ptr<FileDialogs> file_dialogs();

}  // namespace brimo::shell
