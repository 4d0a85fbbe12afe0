/*
 * Bridges coroutine callers to GTK's file chooser, which answers through a signal. A request is
 * wrapped with a completion closure, posted to the main loop, shown there without blocking it, and
 * finished from the response handler, which hands the result back to the caller's executor. The
 * result has three forms: a chosen path, an empty optional when the user did not accept, or an
 * error text.
 */
#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <functional>

#include "core/main_thread.hpp"

namespace brimo::platform {

namespace {

namespace asio = boost::asio;
using shell::FileDialogRequest;
using shell::FileDialogResult;
using Finish = std::function<void(FileDialogResult)>;

// Carries what the response handler needs after show_dialog has returned; it travels as raw signal
// data and is freed by on_response.
struct Pending {
  Finish finish;
  bool save = false;
  std::string extension;
};

// Takes ownership of `data`, so it must run only once per dialog. A response other than accept
// leaves the empty optional in place: a cancel is a value, not an error.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  FileDialogResult result = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      std::filesystem::path path(name);
      g_free(name);
      // The one file type's extension goes onto a saved name typed without one, unless that would
      // replace a file the user was never asked about.
      if (pending->save && !pending->extension.empty() && path.extension().empty()) {
        // += appends to the name itself, so "report" with "mp3" becomes "report.mp3"; / would have
        // made a subfolder.
        std::filesystem::path with_ext = path;
        with_ext += "." + pending->extension;
        std::error_code ec;
        // The error_code overload keeps a filesystem exception from unwinding through GTK's C
        // frames; if the file exists, the typed name stays as it was.
        if (!std::filesystem::exists(with_ext, ec)) path = std::move(with_ext);
      }
      result = std::optional(std::move(path));
    } else {
      result = std::unexpected(std::string("the chosen file is not a local file"));
    }
  }
  // Drops the reference from gtk_file_chooser_native_new, which the caller owns; the filename has
  // to be read before this.
  g_object_unref(dialog);
  pending->finish(std::move(result));
}

// On the main thread: builds and shows the dialog; `finish` runs once when it closes.
void show_dialog(bool save, const FileDialogRequest& request, Finish finish) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.c_str(), nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  if (!native) {
    finish(std::unexpected(std::string("the file dialog could not be created")));
    return;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  std::vector<std::string> extensions;
  if (!request.filter_extension.empty()) extensions.push_back(request.filter_extension);
  extensions.insert(extensions.end(), request.more_extensions.begin(), request.more_extensions.end());
  if (!extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    for (const auto& ext : extensions) {
      // Patterns match letter case exactly; an upper-case name ("CLIP.MP3") is offered too.
      std::string upper = ext;
      for (char& ch : upper) ch = static_cast<char>(g_ascii_toupper(ch));
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      if (upper != ext) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the floating reference
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.proposed_name.c_str());
  }
  auto* pending = new Pending{std::move(finish), save, request.filter_extension};
  // From here the signal handler owns `pending`, and this function returns while the dialog is
  // still open.
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Shows the dialog on the main thread and resumes the caller on its own executor when it closes.
runtime::awaitable<FileDialogResult> run(bool save, FileDialogRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(FileDialogResult)>(
      [save](auto handler, FileDialogRequest req) {
        auto ex = asio::get_associated_executor(handler);
        // std::function needs a copyable closure but the completion handler can only be moved, so
        // it sits behind a shared_ptr.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        Finish finish = [ex, h](FileDialogResult r) {
          // The dialog closes on the main thread; posting to `ex` resumes the coroutine on its own
          // executor instead of inside the GTK callback.
          asio::post(ex, [h, r = std::move(r)]() mutable { std::move (*h)(std::move(r)); });
        };
        bool queued = main_thread::post([save, req = std::move(req), finish]() { show_dialog(save, req, finish); });
        // Without a loop no dialog will ever answer, so the caller is completed here with an error
        // rather than left suspended.
        if (!queued) finish(std::unexpected(std::string("no main loop is running")));
      },
      asio::use_awaitable, std::move(request));
}

class GtkFileDialogs final : public shell::FileDialogs {
 public:
  runtime::awaitable<FileDialogResult> open_file(FileDialogRequest request) override {
    return run(false, std::move(request));
  }
  runtime::awaitable<FileDialogResult> save_file(FileDialogRequest request) override {
    return run(true, std::move(request));
  }
};

}  // namespace

std::shared_ptr<shell::FileDialogs> gtk_file_dialogs() { return std::make_shared<GtkFileDialogs>(); }

}  // namespace brimo::platform
