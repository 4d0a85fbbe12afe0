// "video_upload", "image_upload", "upload_cancel" and "upload_in_progress": a chosen file streamed to
// the live service without an announced length, read from disk as the connection takes it.
// g++ 12 reports asio's coroutine frame allocator as mismatched new/delete (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <cerrno>
#include <cstring>

#include "core/http.hpp"
#include "core/text.hpp"
#include "live/live_client.hpp"
#include "media/commands.hpp"
#include "media/records.hpp"
#include "media/transfer.hpp"
#include "media/upload_state.hpp"
#include "session/server_config.hpp"
#include "shell/command_helpers.hpp"
#include "shell/file_dialogs.hpp"

namespace brimo::commands {
namespace {

namespace asio = boost::asio;
using media::FileBody;
using Fail = std::unexpected<std::string>;

// Doubles as an error value: pick_file and both upload routines return it, and the commands
// compare it by text. It goes out bare, without passing through ensure_ui_message.
constexpr const char* kCancelled = "cancelled";

// The last component of the path as text, invalid UTF-8 replaced by U+FFFD.
std::string lossy_file_name(const std::filesystem::path& path) {
  // A cut-off or invalid sequence costs one U+FFFD and one byte, then decoding tries again at the
  // next byte: 61 FF 62 becomes "a", U+FFFD, "b". A path with no last component gives an empty
  // string, which the callers refuse.
  std::string raw = path.filename().string();
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = text::utf8_seq_len(static_cast<unsigned char>(raw[i]));
    if (len > 0 && i + len <= raw.size() && text::is_valid_utf8(std::string_view(raw).substr(i, len))) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Holds a plain descriptor without closing it; the FileBody built from it takes over ownership. A
// size of 0 also stands for an unknown size, and the percentage then stays at 0.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
};

// Only a regular file is opened: a pipe or device picked in the dialog would never end.
std::expected<OpenedFile, std::string> open_regular(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Opened without waiting (a FIFO would block the open itself), read with waiting.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // fstat asks the open descriptor and not the path, so type and size belong to the file that will
  // be read even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return OpenedFile{fd, 0};  // size unknown: the upload still goes
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  return OpenedFile{fd, static_cast<std::uint64_t>(st.st_size)};
}

struct Picked {
  std::filesystem::path path;
};

// The dialog: a path, "cancelled" for no choice (also when no dialog can be shown), or the dialog
// task's failure under `failed`.
awaitable<std::expected<Picked, std::string>> pick_file(shell::FileDialogRequest request,
                                                        media::Codes failed) {
  auto dialogs = shell::file_dialogs();
  if (!dialogs) co_return Fail(kCancelled);
  shell::FileDialogResult chosen;
  try {
    auto pending = dialogs->open_file(std::move(request));
    chosen = co_await std::move(pending);
  } catch (const std::exception& e) {
    co_return Fail(ui_error(failed.code, failed.fallback, json::object(), e));
  }
  // Two layers can be empty and both count as no choice; the double dereference below is valid
  // only after both tests.
  if (!chosen || !*chosen) co_return Fail(kCancelled);
  co_return Picked{**chosen};
}

// The reader lambda shares ownership of the body, so the file stays open as long as the request
// exists, even after the caller has returned. An empty optional from FileBody::read aborts the
// request.
http::HttpRequest upload_request(std::string url, const std::string& token, std::shared_ptr<FileBody> body) {
  http::HttpRequest req = media::base_request("POST", std::move(url), token);
  req.headers.emplace_back("Content-Type", "application/octet-stream");
  req.body_reader = [body](std::span<char> buffer) { return body->read(buffer); };
  return req;
}

json status_params(long status) {
  json p = json::object();
  p["status"] = status;
  return p;
}

// ---- video ----

using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;
enum Wake : int { Done = 1, Stopped = 2 };

struct Sending {
  std::optional<http::Result> result;
  std::mutex mutex;
};

// The result is stored before Done is sent, so a receiver of Done finds it filled. The parameters
// are taken by value because a cancelled call returns before the send ends, and the send still
// needs somewhere to store its result.
awaitable<void> send_upload(std::shared_ptr<http::Client> client, http::HttpRequest req,
                            std::shared_ptr<Sending> out, std::shared_ptr<Channel> wake) {
  auto pending = client->send(std::move(req));
  http::Result r = co_await std::move(pending);
  {
    std::lock_guard l(out->mutex);
    out->result = std::move(r);
  }
  wake->try_send(boost::system::error_code{}, static_cast<int>(Done));
}

std::string transport_cause(const http::HttpError& e, const FileBody& body) {
  std::string why = body.failure();
  return why.empty() || why == "upload_cancelled" ? e.message : e.message + ": " + why;
}

// The outcome of a send that got no answer, after a cancel has been ruled out.
std::string unanswered_video(const http::HttpError& e, const FileBody& body,
                             std::chrono::steady_clock::time_point start) {
  // Tested before the elapsed time, so a connection that failed after 50 seconds is still reported
  // as an unavailable server and not as a time limit.
  if (e.kind == http::ErrorKind::Connect)
    return ui_error("rust.video.serverUnavailable", "The Brimo server is unavailable.", json::object(),
                    e.message);
  // Whole seconds, cut and not rounded: 44.9 s gives 44 and misses the window, 90.9 s gives 90 and
  // is inside it. Outside 45 to 90 the failure is reported as a plain interruption.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(media::now() - start).count();
  if (seconds >= 45 && seconds <= 90) {
    json p = json::object();
    p["seconds"] = seconds;
    return ui_error(
        "rust.video.uploadTimeLimit",
        "The upload hit the server's time limit ({seconds}s). Try a smaller file or a faster connection.", p,
        transport_cause(e, body));
  }
  return ui_error("rust.video.uploadTransportFailed", "The video upload was interrupted.", json::object(),
                  transport_cause(e, body));
}

// Reached for a status outside 200 to 299. 401 and 403 share one message, 413 has its own, and the
// rest, such as 500 or an unfollowed 302, fall to the general rejection. `body` may be empty.
std::string refused_video(long status, std::string_view body) {
  std::string detail = media::refusal_detail(body, status);
  if (status == 401 || status == 403)
    return ui_error("rust.video.uploadForbidden", "You are not allowed to upload this video.",
                    status_params(status), detail);
  if (status == 413)
    return ui_error("rust.video.uploadLimitExceeded", "The video exceeds your upload or storage limit.",
                    status_params(status), detail);
  return ui_error("rust.video.uploadRejected", "The server rejected the video upload.", status_params(status),
                  detail);
}

// Steps after the arguments are bound, up to the answer; the caller ends the upload state.
awaitable<std::expected<ordered_json, std::string>> run_video_upload(Call& c, media::UploadState& st,
                                                                     const FileBody::Emit& emit) {
  // Checked before the dialog, so a user without a session is not asked to pick a file for
  // nothing.
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return Fail(token.error());

  shell::FileDialogRequest dialog;
  dialog.title = c.str("dialogTitle");
  dialog.filter_name = c.str("filterName");
  dialog.filter_extension = "mp4";
  dialog.more_extensions = {"webm"};
  // Built apart from the awaits: g++ 12 destroys braced temporaries of a co_await expression twice.
  media::Codes dialog_failed{"rust.video.dialogFailed", "Could not open the video file picker."};
  auto picking = pick_file(std::move(dialog), std::move(dialog_failed));
  auto picked = co_await std::move(picking);
  if (!picked) co_return Fail(picked.error());

  std::string filename = lossy_file_name(picked->path);
  if (filename.empty())
    co_return Fail(
        ui_message_text("rust.video.invalidFilename", "The selected video file has an invalid name."));
  std::filesystem::path path = picked->path;
  auto opening = runtime::blocking([path] { return open_regular(path); });
  auto opened = co_await std::move(opening);
  if (!opened)
    co_return Fail(ui_error("rust.video.openFileFailed", "Could not open the selected video file.",
                            json::object(), opened.error()));

  // The body takes over the descriptor here, so the early returns below close the file through it.
  // The call also clears the cancel flag: a cancel sent while the dialog was open has no effect.
  auto body = media::start_upload_progress(st, emit, opened->fd, filename, opened->size);
  // From here the page shows a cancel button: a cancel is honoured from now on, even before the
  // request has sent its first byte.
  auto stop = std::make_shared<media::UploadStop>();
  // Room for two messages, one Done and one Stopped, so neither try_send is dropped for lack of
  // space when the request ends and a cancel arrives together.
  auto wake = std::make_shared<Channel>(runtime::executor(), 2);
  stop->wake = [wake] { wake->try_send(boost::system::error_code{}, static_cast<int>(Stopped)); };
  media::register_running(st, stop);

  std::string ext = media::local_extension(filename);
  auto url = live_api_url("/api/uploads?filename=" + media::percent_encode(filename));
  if (!url) co_return Fail(url.error());
  // Measured from here, so the time spent in the file dialog does not count towards the time-limit
  // test in unanswered_video.
  auto start = media::now();
  auto client = media::media_client();
  if (!client)
    co_return Fail(ui_error("rust.video.clientFailed", "Could not prepare the video request.", json::object(),
                            client.error()));
  http::HttpRequest req = upload_request(std::move(*url), *token, body);
  req.cancel = stop->flag;
  // A cancel may have arrived while the URL and client were prepared; returning here avoids
  // starting a request just to stop it.
  if (stop->flag->load()) co_return Fail(kCancelled);

  auto sending = std::make_shared<Sending>();
  asio::co_spawn(runtime::executor(), send_upload(*client, std::move(req), sending, wake), asio::detached);
  auto waking = wake->async_receive(asio::use_awaitable);
  // The first message decides. If Done came first, a later Stopped stays unread in the channel and
  // the answer is still used.
  int why = co_await std::move(waking);
  media::clear_running(st);
  // Stopped: the call ends at once; the request, stopped by its flag, drops the file when it ends.
  if (why == Stopped) co_return Fail(kCancelled);

  // Only Done leads here, and send_upload stored the result before sending it, so the optional is
  // filled. The lock covers just the move.
  http::Result r = [&] {
    std::lock_guard l(sending->mutex);
    return std::move(*sending->result);
  }();
  // An error that came after the status still carries it, and that status is judged below. An
  // error without one is a transport failure.
  if (!r && !r.error().after_status()) {
    // Catches a cancel that came after start_upload_progress but before register_running: there
    // was no stop to fire, but the body saw the flag and aborted the read, which arrives here as a
    // transport error.
    if (st.cancel_requested.load()) co_return Fail(kCancelled);
    co_return Fail(unanswered_video(r.error(), *body, start));
  }
  // g++ 12 mishandles temporaries of a conditional expression in a coroutine: plain ifs here.
  long status = 0;
  // A view into r->body, so `r` must stay in place until its last use. It is empty when the answer
  // broke off after its status.
  std::string_view answer_body;
  if (r) {
    status = r->status;
    answer_body = r->body;
  } else {
    status = r.error().status;
  }
  if (status < 200 || status > 299) co_return Fail(refused_video(status, answer_body));
  if (!r)
    co_return Fail(ui_error("rust.video.uploadResponseInvalid",
                            "The server returned an invalid upload response.", json::object(),
                            r.error().message));
  auto answer = media::read_upload_resp(r->body);
  if (!answer)
    co_return Fail(ui_error("rust.video.uploadResponseInvalid",
                            "The server returned an invalid upload response.", json::object(),
                            answer.error()));
  // The extension comes from the local name, the rest from the answer. display_name, created_at
  // and last_used_at stay unset because UploadResp has no such fields.
  media::VideoInfo v;
  v.id = answer->file_id;
  v.filename = answer->filename;
  v.ext = ext;
  v.size_bytes = answer->size_bytes;
  v.preview_url = answer->preview_url;
  v.thumbnail_url = answer->thumbnail_url;
  co_return media::write_video_info(v);
}

// Ends the upload state on every path of a started upload, also when the body throws.
struct UploadEnd {
  media::UploadState& st;
  FileBody::Emit emit;
  ~UploadEnd() {
    // Order matters: `busy` is released last. Released first, a new upload could start in between
    // and have its progress and stop cleared by this one.
    media::end_upload_progress(st, emit);
    st.busy.store(false);
  }
};

awaitable<CommandResult> video_upload(Call& c) {
  auto& st = media::upload_state();
  bool idle = false;
  // Swaps false for true in one step, so of two calls at once one wins. The loser returns before
  // UploadEnd exists and leaves the winner's state alone.
  if (!st.busy.compare_exchange_strong(idle, true))
    co_return Fail(ui_message_text("rust.video.uploadInProgress", "Another video upload is still running."));
  shell::AppHandle* app = &c.app();
  // The lambda holds the AppHandle pointer and not the Call, because a stopped request may still
  // own the body, and with it this callback, after the command has returned.
  FileBody::Emit emit = [app](const json& payload) { app->emit(media::kProgressEvent, payload); };
  std::expected<ordered_json, std::string> r;
  {
    // The inner scope ends before the result is returned, so the closing null event is emitted and
    // the slot is free before the command answers. This holds for a cancelled dialog too.
    UploadEnd end{st, emit};
    r = co_await run_video_upload(c, st, emit);
  }
  if (r) co_return std::move(*r);
  if (r.error() == kCancelled) co_return Fail(kCancelled);
  co_return Fail(ensure_ui_message(r.error(), "rust.video.uploadFailed", "Could not upload the video."));
}

CommandResult upload_cancel(Call&) {
  media::cancel_upload(media::upload_state());
  return ordered_json(nullptr);
}

// Null until a file has been picked and opened, since start_upload_progress writes the first
// record; image uploads do not show up here.
awaitable<CommandResult> upload_in_progress(Call& c) {
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return Fail(token.error());
  auto p = media::current_progress(media::upload_state());
  if (!p) co_return ordered_json(nullptr);
  co_return media::write_progress(*p);
}

// ---- image ----

awaitable<std::expected<ordered_json, std::string>> run_image_upload(Call& c) {
  // Runs without UploadState: it takes no `busy` slot, so it can run beside a video upload, and
  // upload_cancel does not reach it.
  auto token = live::session_token(c.state<AuthState>());
  if (!token) co_return Fail(token.error());
  bool gif_only = c.opt_bool("gifOnly").value_or(false);
  shell::FileDialogRequest dialog;
  dialog.title = c.str("dialogTitle");
  dialog.filter_name = c.str("filterName");
  if (gif_only) {
    dialog.filter_extension = "gif";
  } else {
    dialog.filter_extension = "png";
    dialog.more_extensions = {"jpg", "jpeg", "webp", "gif"};
  }
  media::Codes dialog_failed{"rust.storage.dialogFailed", "Could not open the image file picker."};
  auto picking = pick_file(std::move(dialog), std::move(dialog_failed));
  auto picked = co_await std::move(picking);
  if (!picked) co_return Fail(picked.error());
  std::string filename = lossy_file_name(picked->path);
  if (filename.empty())
    co_return Fail(
        ui_message_text("rust.storage.invalidFilename", "The selected image has an invalid name."));
  std::string ext = media::local_extension(filename);
  std::filesystem::path path = picked->path;
  auto opening = runtime::blocking([path] { return open_regular(path); });
  auto opened = co_await std::move(opening);
  if (!opened)
    co_return Fail(ui_error("rust.storage.openFileFailed", "Could not open the selected image.",
                            json::object(), opened.error()));
  // The null state makes read() skip both the counting and the cancel check, so no progress events
  // are sent. The body owns the descriptor from here.
  auto body = std::make_shared<FileBody>(opened->fd, filename, opened->size, nullptr, nullptr);
  auto url = live_api_url("/api/uploads?kind=image&filename=" + media::percent_encode(filename));
  if (!url) co_return Fail(url.error());
  auto client = media::media_client();
  if (!client)
    co_return Fail(ui_error("rust.video.clientFailed", "Could not prepare the video request.", json::object(),
                            client.error()));
  auto pending = (*client)->send(upload_request(std::move(*url), *token, body));
  http::Result r = co_await std::move(pending);
  if (!r && !r.error().after_status())
    co_return Fail(ui_error("rust.storage.uploadTransportFailed", "The image upload was interrupted.",
                            json::object(), transport_cause(r.error(), *body)));
  long status = 0;
  std::string_view answer_body;
  if (r) {
    status = r->status;
    answer_body = r->body;
  } else {
    status = r.error().status;
  }
  // Unlike the video path, 401 and 403 have no message of their own here and fall to the general
  // rejection.
  if (status < 200 || status > 299) {
    std::string detail = media::refusal_detail(answer_body, status);
    if (status == 413)
      co_return Fail(ui_error("rust.storage.uploadLimitExceeded",
                              "The image exceeds your upload or storage limit.", status_params(status),
                              detail));
    co_return Fail(ui_error("rust.storage.uploadRejected", "The server rejected the image upload.",
                            status_params(status), detail));
  }
  std::expected<media::UploadResp, std::string> answer = std::unexpected(std::string("no answer body"));
  if (r) {
    answer = media::read_upload_resp(r->body);
  } else {
    answer = std::unexpected(r.error().message);
  }
  if (!answer)
    co_return Fail(ui_error("rust.storage.uploadResponseInvalid",
                            "The server returned an invalid image upload response.", json::object(),
                            answer.error()));
  media::Item item;
  item.kind = "image";
  item.info.id = answer->file_id;
  item.info.filename = answer->filename;
  item.info.ext = ext;
  item.info.size_bytes = answer->size_bytes;
  item.info.preview_url = answer->preview_url;
  item.info.thumbnail_url = answer->thumbnail_url;
  co_return media::write_item(item);
}

awaitable<CommandResult> image_upload(Call& c) {
  auto r = co_await run_image_upload(c);
  if (r) co_return std::move(*r);
  if (r.error() == kCancelled) co_return Fail(kCancelled);
  co_return Fail(ensure_ui_message(r.error(), "rust.storage.uploadFailed", "Could not upload the image."));
}

}  // namespace

// The parameter names declared here must match those the handlers ask the Call for, such as
// "dialogTitle" in run_video_upload; change both together.
void register_video_upload_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_sync("upload_cancel", {}, upload_cancel);
  t.add_async("upload_in_progress", {auth()}, upload_in_progress);
  t.add_async("video_upload",
              {auth(), app(), str("dialogTitle", shell::text_bound::kTarget),
               str("filterName", shell::text_bound::kTarget)},
              video_upload);
}

void register_image_upload_commands(CommandTable& t) {
  using namespace shell::param;
  t.add_async("image_upload",
              {auth(), app(), str("dialogTitle", shell::text_bound::kTarget),
               str("filterName", shell::text_bound::kTarget), opt_bool("gifOnly")},
              image_upload);
}

}  // namespace brimo::commands
