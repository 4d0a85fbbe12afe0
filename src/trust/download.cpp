/*
 * Streams one file from a web address to disk and lets it stay there only if it matches a trusted
 * size and hash. The address is checked, then each redirect is requested as its own hop, while
 * callbacks and the loop exchange state through one Hop. An accepted answer opens the destination,
 * and its body goes through a Sink, whose two threads write and hash the same blocks. The sink
 * must be finished before the file is closed and the verifier asked for its verdict. Around this
 * core sit a wrapper that turns failures and progress into UI messages, and a helper that makes
 * private job folders.
 */
#include "trust/download.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/url.hpp>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/http.hpp"
#include "core/ui_message.hpp"
#include "session/server_config.hpp"
#include "trust/progress.hpp"

#ifndef BRIMO_MODDING_SITE_HOST
#define BRIMO_MODDING_SITE_HOST "modsite.example"
#endif
#ifndef BRIMO_MODDING_SITE_REFERER
#define BRIMO_MODDING_SITE_REFERER "http://www.modsite.example/"
#endif

namespace brimo::trust {

namespace {

constexpr std::string_view kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr std::size_t kMaxUrlBytes = 8192;
constexpr int kMaxRedirects = 5;

std::string invalid_url() { return ui_message_text("rust.common.invalidUrl", "The URL is invalid."); }

// Built on the first call and shared by later ones. A failed build is remembered as null too, so
// each later download then ends with the Client failure.
std::shared_ptr<http::Client> download_client() {
  static std::shared_ptr<http::Client> client = [] {
    auto c = http::Client::create(http::Client::Options{
        .idle_timeout = std::chrono::seconds(60), .max_idle_handles = 4, .keep_connections = true});
    return c ? *c : nullptr;
  }();
  return client;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from a alone and would read
  // past a shorter b. The casts are needed because std::tolower is undefined for negative char
  // values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The first header with a matching name wins; later duplicates are ignored.
std::optional<std::string> header_of(const http::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::optional<std::uint64_t> parse_length(std::string_view v) {
  // Nineteen digits are at most 9,999,999,999,999,999,999, which fits in 64 bits, so the loop
  // can't overflow. A sign, a space or an empty value yields nullopt as well.
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// What the callbacks of one hop share with the loop around them.
struct Hop {
  // The trusted artifact size, which bounds both the announced length and the bytes received.
  std::uint64_t limit = 0;
  std::filesystem::path destination;
  // Set by on_response and open_destination. Failures while the body arrives are kept in the Sink
  // and come out of its finish().
  std::optional<DownloadFailure> failure;
  std::optional<std::string> redirect;  // the Location of a 3xx answer
  long status = 0;
  // The announced length, or 0 when the answer gave none; used for progress, not for checking.
  std::uint64_t expected = 0;
  // Bytes written to disk, not bytes arrived: the writer thread raises it after a whole block is
  // out.
  std::uint64_t received = 0;
  int fd = -1;
  bool created = false;  // the removal guard is armed
  ArtifactVerifier* verifier = nullptr;
  std::function<void(std::uint64_t, std::uint64_t)>* on_progress = nullptr;
  // The elaborated name declares Sink here, since the class below needs Hop complete in its own
  // definition.
  class Sink* sink = nullptr;
};

// The body's bytes, checked against the trusted size as they arrive, then written and hashed on two
// threads of their own while the transfer goes on receiving, with at most kMaxInFlight bytes waiting.
// The receiving side only counts and copies; a chunk past the size is neither written nor hashed.
class Sink {
 public:
  static constexpr std::size_t kBlock = 1u << 20;
  static constexpr std::size_t kMaxInFlight = 8u << 20;

  // The threads start inside the initializer list, so writer_ and hasher_ must stay the last
  // members: the mutex, the queues and the flags they use have to be constructed before them.
  explicit Sink(Hop& hop) : hop_(hop), writer_([this] { run(writes_); }), hasher_([this] { run(hashes_); }) {}
  ~Sink() { finish(); }

  // False once the body must stop.
  bool push(std::string_view chunk) {
    if (failed_) return false;
    // Subtracting from the limit avoids an overflowing sum, and std::min keeps the difference from
    // going below zero. With a limit of 10 and 8 counted, a chunk of 2 passes and one of 3 fails.
    if (chunk.size() > hop_.limit - std::min(counted_, hop_.limit)) {
      fail(DownloadFailure{DownloadErrorKind::Mismatch, std::string(mismatch_cause(TrustMismatch::TooLarge)),
                           hop_.status, TrustMismatch::TooLarge});
      return false;
    }
    counted_ += chunk.size();
    // Small chunks are gathered into blocks of about 1 MiB, so the lock and the queues are touched
    // once a block and not once a chunk.
    if (current_.capacity() < kBlock) current_.reserve(kBlock);
    current_.append(chunk);
    if (current_.size() >= kBlock) return hand_over();
    return true;
  }
  // Waits until every byte was written and hashed; the failure, if any.
  std::optional<DownloadFailure> finish() {
    // The rest of the body, usually shorter than kBlock, has not been queued yet.
    if (!current_.empty()) hand_over();
    {
      std::lock_guard l(m_);
      // Set under the lock so that a thread between testing its wait condition and going to sleep
      // can't miss the wake-up.
      done_ = true;
    }
    ready_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (hasher_.joinable()) hasher_.join();
    std::lock_guard l(m_);
    return failure_;
  }

 private:
  struct Block {
    std::string data;
    int left = 2;  // stages still to handle it, under m_
  };
  enum class Stage { Write, Hash };
  struct Queue {
    Stage stage;
    std::deque<std::shared_ptr<Block>> items;
  };

  void fail(DownloadFailure f) {
    std::lock_guard l(m_);
    // The first failure is kept; a later one, perhaps from the other thread, doesn't replace it.
    if (!failure_) failure_ = std::move(f);
    failed_ = true;
    // Wakes a hand_over() waiting for room, which then gives up instead of waiting on.
    space_.notify_all();
  }

  bool hand_over() {
    auto block = std::make_shared<Block>();
    block->data = std::move(current_);
    // A moved-from string has an unspecified value, so it is replaced by an empty one before the
    // next append.
    current_ = std::string();
    std::unique_lock l(m_);
    // Blocks the receiving side while disk or hashing lags behind. The test comes before the new
    // block is added, so with blocks of exactly 1 MiB eight are let in and the ninth waits.
    space_.wait(l, [&] { return failed_.load() || in_flight_ < kMaxInFlight; });
    if (failed_) return false;
    in_flight_ += block->data.size();
    // Both queues share one block, so the bytes are not copied for the second stage. Each queue
    // keeps arrival order, which the file and the hash both depend on.
    writes_.items.push_back(block);
    hashes_.items.push_back(std::move(block));
    ready_.notify_all();
    return true;
  }

  // The loop of both threads; the queue's stage decides what is done with a block.
  void run(Queue& q) {
    for (;;) {
      std::shared_ptr<Block> block;
      {
        std::unique_lock l(m_);
        ready_.wait(l, [&] { return done_ || !q.items.empty(); });
        // An empty queue here means done_ is set. Blocks queued before that are still taken out
        // first, so finish() loses none.
        if (q.items.empty()) return;
        block = std::move(q.items.front());
        q.items.pop_front();
      }
      // After a failure blocks are still taken and counted down, just not processed, so the queues
      // drain and the threads can end.
      if (!failed_) {
        if (q.stage == Stage::Hash) {
          hop_.verifier->update(block->data);  // never past the size: counted on arrival
        } else if (auto f = write(block->data)) {
          fail(std::move(*f));
        }
      }
      std::lock_guard l(m_);
      // Starts at 2, and whichever stage comes second brings it to 0. The room is given back then,
      // because until that moment the slower stage still holds the data in memory.
      if (--block->left == 0) {
        in_flight_ -= block->data.size();
        space_.notify_all();
      }
    }
  }

  std::optional<DownloadFailure> write(std::string_view bytes) {
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop continues from where it stopped. An
    // interrupted call is repeated; zero bytes count as a failure, or the loop might never end.
    while (done < bytes.size()) {
      ssize_t n = ::write(hop_.fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return DownloadFailure{DownloadErrorKind::Write,
                               n < 0 ? std::strerror(errno) : "write accepted no bytes", hop_.status};
      done += static_cast<std::size_t>(n);
    }
    hop_.received += bytes.size();
    // Runs on the writer thread, so the callback must not expect the thread that started the
    // download, and a slow one delays the writing.
    if (hop_.on_progress && *hop_.on_progress) (*hop_.on_progress)(hop_.received, hop_.expected);
    return std::nullopt;
  }

  Hop& hop_;
  // Runs ahead of hop_.received, because it counts bytes on arrival, before they are queued.
  std::uint64_t counted_ = 0;  // receiving side only
  std::string current_;        // receiving side only
  std::mutex m_;
  std::condition_variable ready_, space_;
  Queue writes_{Stage::Write, {}};
  Queue hashes_{Stage::Hash, {}};
  // Bytes of the blocks that at least one stage has not finished; guarded by m_.
  std::size_t in_flight_ = 0;
  bool done_ = false;
  // Atomic because push() and run() read it without the lock.
  std::atomic<bool> failed_{false};
  std::optional<DownloadFailure> failure_;
  std::thread writer_;
  std::thread hasher_;
};

// Deletes the destination unless the download succeeded; closes the file either way.
struct RemovalGuard {
  Hop& hop;
  bool keep = false;
  ~RemovalGuard() {
    if (hop.fd >= 0) ::close(hop.fd);
    hop.fd = -1;
    // Before open_destination has set created, a file already at that path is left alone, for
    // example after a refused answer.
    if (hop.created && !keep) ::unlink(hop.destination.c_str());
  }
};

bool open_destination(Hop& hop) {
  if (hop.destination.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(hop.destination.parent_path(), ec);
    if (ec) {
      hop.failure = DownloadFailure{DownloadErrorKind::CreateDirectory, ec.message()};
      return false;
    }
  }
  // Set before the open, so the guard also unlinks the path when the open itself fails. From here
  // on a failed download removes what is there.
  hop.created = true;
  // Never through a link planted at the destination's name.
  hop.fd = ::open(hop.destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (hop.fd < 0) {
    hop.failure = DownloadFailure{DownloadErrorKind::CreateFile, std::strerror(errno)};
    return false;
  }
  return true;
}

// Judges the answer before any body is taken. False ends the hop, with either hop.redirect or
// hop.failure saying why; true means the destination is open.
bool on_response(Hop& hop, long status, const http::Headers& headers) {
  hop.status = status;
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    auto loc = header_of(headers, "location");
    if (loc) {
      hop.redirect = *loc;
      return false;
    }
  }
  // A redirect status without a Location header also ends up here and is reported as an HTTP
  // failure.
  if (status < 200 || status > 299) {
    hop.failure = DownloadFailure{DownloadErrorKind::HttpStatus, "HTTP " + http::status_text(status), status};
    return false;
  }
  std::optional<std::uint64_t> announced;
  if (auto cl = header_of(headers, "content-length")) {
    announced = parse_length(*cl);
    // An unreadable length is taken as larger than anything trusted.
    if (!announced) announced = std::numeric_limits<std::uint64_t>::max();
  }
  // A length equal to the limit passes, and so does a smaller or missing one; whether the body is
  // complete is left to the verifier at the end.
  if (announced && *announced > hop.limit) {
    hop.failure = DownloadFailure{DownloadErrorKind::ContentTooLarge,
                                  "HTTP Content-Length exceeded the accepted download size", status};
    return false;
  }
  hop.expected = announced.value_or(0);
  return open_destination(hop);
}

bool on_chunk(Hop& hop, std::string_view chunk) { return hop.sink->push(chunk); }

std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  if (location.size() > kMaxUrlBytes) return std::nullopt;
  auto b = boost::urls::parse_absolute_uri(base);
  auto r = boost::urls::parse_uri_reference(location);
  if (!b || !r) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*b, *r, out)) return std::nullopt;
  // validate_download_url refuses any text with a '#', so a redirect carrying a fragment would
  // otherwise fail.
  out.remove_fragment();
  return std::string(out.buffer());
}

}  // namespace

std::expected<url::WebUrl, std::string> validate_download_url(std::string_view text) {
  if (text.size() > kMaxUrlBytes) return std::unexpected(invalid_url());
  auto parsed = url::parse_web_url(text);
  if (!parsed) {
    return std::unexpected(
        ui_error("rust.common.invalidUrl", "The URL is invalid.", json::object(), parsed.error()));
  }
  // The raw text is searched, so even an empty fragment, a bare '#' at the end, is refused.
  if (parsed->has_credentials || text.find('#') != std::string_view::npos)
    return std::unexpected(invalid_url());
  const bool loopback = parsed->host == "localhost" || parsed->host == "127.0.0.1" || parsed->host == "[::1]";
  if (!(parsed->scheme == "https" || (parsed->scheme == "http" && loopback)))
    return std::unexpected(invalid_url());
  return std::move(*parsed);
}

bool same_origin(const url::WebUrl& a, const url::WebUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

// For example, 5,242,880 of 10,485,760 bytes gives "5.0 / 10.0 MB", and without a known length
// "5.0 MB".
std::string download_progress_text(std::uint64_t received, std::uint64_t expected) {
  char buf[96];
  const double mb = 1048576.0;
  if (expected > 0) {
    std::snprintf(buf, sizeof buf, "%.1f / %.1f MB", static_cast<double>(received) / mb,
                  static_cast<double>(expected) / mb);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(received) / mb);
  }
  return buf;
}

// Rounds down, so 999 of 1000 gives 99. The result isn't capped at 100: 150 of 100 gives 150.
std::uint32_t download_percent(std::uint64_t received, std::uint64_t expected) {
  if (expected == 0) return 0;
  double pct = static_cast<double>(received) * 100.0 / static_cast<double>(expected);
  if (!(pct > 0)) return 0;
  // Converting a double beyond the range of uint32_t is undefined, so the value is held at the
  // maximum first.
  if (pct >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(pct);
}

runtime::awaitable<std::expected<void, DownloadFailure>> download_verified(VerifiedDownload d) {
  auto address = validate_download_url(d.url);
  if (!address) co_return std::unexpected(DownloadFailure{DownloadErrorKind::InvalidUrl, address.error()});
  // The content service's address is needed just for its origin, which decides who gets the token.
  // It is resolved for downloads without a token too, and an error here ends them as well.
  auto base_text = content_api_url("");
  if (!base_text)
    co_return std::unexpected(DownloadFailure{DownloadErrorKind::InvalidUrl, base_text.error()});
  auto base = validate_download_url(*base_text);
  if (!base) co_return std::unexpected(DownloadFailure{DownloadErrorKind::InvalidUrl, base.error()});
  auto client = download_client();
  if (!client)
    co_return std::unexpected(
        DownloadFailure{DownloadErrorKind::Client, "could not build the download client"});

  // The order of these locals matters. They are destroyed in reverse: the sink joins its threads
  // first, then the guard closes and unlinks the file, and the verifier goes last. Otherwise a
  // thread could still use a closed descriptor or a dead verifier.
  ArtifactVerifier verifier(d.artifact);
  Hop hop;
  hop.limit = d.artifact.size;
  hop.destination = d.destination;
  hop.verifier = &verifier;
  hop.on_progress = &d.on_progress;
  RemovalGuard guard{hop};
  Sink sink(hop);
  hop.sink = &sink;

  url::WebUrl current = std::move(*address);
  for (int hops = 0;; ++hops) {
    http::HttpRequest req;
    req.method = "GET";
    req.url = current.serialized();
    req.user_agent = std::string(kUserAgent);
    // No whole-download time-out (sizes reach 64 GiB); the connect time-out and the low-speed limit
    // end a dead or stalled transfer instead.
    req.timeout = std::chrono::hours(24 * 30);
    req.connect_timeout = d.connect_timeout;
    req.low_speed_bytes = d.low_speed_bytes;
    req.low_speed_time = d.low_speed_time;
    req.buffer_size = 512 * 1024;
    // Set far out of reach, so that the artifact size in hop.limit is what stops an oversized
    // body.
    req.max_bytes = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2);
    // Each redirect has to come back to this loop, where its address is validated and the headers
    // are chosen anew for its host.
    req.follow_redirects = false;
    if (current.host == BRIMO_MODDING_SITE_HOST ||
        current.host == std::string("www.") + BRIMO_MODDING_SITE_HOST)
      req.headers.emplace_back("Referer", BRIMO_MODDING_SITE_REFERER);
    // Decided again on each hop, so a redirect away from the content origin drops the token.
    if (!d.access_token.empty() && same_origin(current, *base))
      req.headers.emplace_back("Authorization", "Bearer " + d.access_token);
    if (auto t = trust_detail::test_transport()) {
      req.ca_file = t->ca_file;
      req.connect_to = t->connect_to;
    }
    // Without this, the Location of the previous hop would still be set after a final answer and
    // would be followed again.
    hop.redirect.reset();
    Hop* h = &hop;
    req.on_response = [h](long status, const http::Headers& headers) {
      return on_response(*h, status, headers);
    };
    req.on_chunk = [h](std::string_view chunk) { return on_chunk(*h, chunk); };
    auto res = co_await client->send(std::move(req));
    // The callbacks' own reasons are looked at before res, since a hop they ended deliberately
    // need not count as a success there.
    if (hop.failure) co_return std::unexpected(*hop.failure);
    if (hop.created) {
      // Every chunk received is handled before the outcome of the transfer is looked at.
      if (auto f = sink.finish()) co_return std::unexpected(*f);
    }
    if (hop.redirect) {
      // Five redirects are followed, so at most six requests are sent; the sixth redirect is
      // refused.
      if (hops + 1 > kMaxRedirects)
        co_return std::unexpected(DownloadFailure{DownloadErrorKind::Transport, "too many redirects"});
      auto next = resolve_location(current.serialized(), *hop.redirect);
      auto checked = next ? validate_download_url(*next) : std::unexpected(std::string());
      if (!checked)
        co_return std::unexpected(
            DownloadFailure{DownloadErrorKind::Transport,
                            "redirect to a refused address: " + http::safe_url(next.value_or(""))});
      current = std::move(*checked);
      continue;
    }
    if (!res) {
      // Once a status has arrived or the file was opened, the body is what broke off; before that
      // there was no usable answer.
      const auto kind = hop.created || res.error().after_status() ? DownloadErrorKind::Stream
                                                                  : DownloadErrorKind::Transport;
      co_return std::unexpected(DownloadFailure{kind, res.error().message, hop.status});
    }
    // Covers a transfer that succeeded without on_response opening the file, so the close below
    // has a descriptor to work on.
    if (!hop.created && !open_destination(hop)) co_return std::unexpected(*hop.failure);
    break;
  }
  // Closed by hand because close can report a write error that no earlier call showed. The fd is
  // set to -1 in both cases, or the guard would close the number a second time, when it may
  // already belong to another file.
  if (::close(hop.fd) != 0) {
    hop.fd = -1;
    co_return std::unexpected(DownloadFailure{DownloadErrorKind::Write, std::strerror(errno), hop.status});
  }
  hop.fd = -1;
  // The hasher thread has been joined by sink.finish(), so nothing updates the verifier any more.
  switch (verifier.finish()) {
    case VerifyOutcome::Verified:
      break;
    case VerifyOutcome::SizeMismatch:
      co_return std::unexpected(DownloadFailure{DownloadErrorKind::Mismatch,
                                                std::string(mismatch_cause(TrustMismatch::SizeMismatch)),
                                                hop.status, TrustMismatch::SizeMismatch});
    case VerifyOutcome::HashMismatch:
      co_return std::unexpected(DownloadFailure{DownloadErrorKind::Mismatch,
                                                std::string(mismatch_cause(TrustMismatch::HashMismatch)),
                                                hop.status, TrustMismatch::HashMismatch});
  }
  // The one place where the file is released from removal; each return above leaves it to the
  // guard.
  guard.keep = true;
  co_return std::expected<void, DownloadFailure>{};
}

runtime::awaitable<std::expected<void, std::string>> download_integration_file(
    shell::AppHandle& app, std::string id, std::string url, std::filesystem::path destination,
    std::string display_name, std::string access_token, TrustedArtifact artifact) {
  VerifiedDownload d;
  d.url = std::move(url);
  d.destination = std::move(destination);
  d.access_token = std::move(access_token);
  d.artifact = std::move(artifact);
  // Shared, so that copies of the callback go on counting from the same last report.
  auto last = std::make_shared<std::uint64_t>(0);
  // The callback keeps a plain pointer, so the app must outlive the whole download.
  shell::AppHandle* a = &app;
  d.on_progress = [a, id, display_name, last](std::uint64_t total, std::uint64_t expected) {
    // Limits the events: with 1 MiB blocks, 1,048,576 bytes is no step but 2,097,152 is, so about
    // every second block reports.
    const bool step = total - *last > 2'000'000;
    // An unknown length is 0, and without the first test every block would then count as the end.
    const bool end = expected >= 1 && total >= expected;
    if (!step && !end) return;
    *last = total;
    json params = {{"name", display_name}, {"progress", download_progress_text(total, expected)}};
    emit_integration_progress(
        *a, id, "download",
        new_ui_message("rust.integrations.downloading", "Downloading {name} — {progress}", params),
        download_percent(total, expected));
  };
  auto r = co_await download_verified(std::move(d));
  if (r) co_return std::expected<void, std::string>{};
  const DownloadFailure& f = r.error();
  const json named = {{"name", display_name}};
  switch (f.kind) {
    case DownloadErrorKind::InvalidUrl:
    case DownloadErrorKind::Client:
    case DownloadErrorKind::CreateDirectory:
      // These causes are passed on as they are, without a message around them.
      co_return std::unexpected(f.cause);
    case DownloadErrorKind::Transport:
      co_return std::unexpected(
          ui_error("rust.integrations.downloadFailed", "Could not download {name}.", named, f.cause));
    case DownloadErrorKind::HttpStatus:
      co_return std::unexpected(
          ui_error("rust.integrations.downloadHttpFailed", "The download of {name} failed.", named, f.cause));
    // An announced length over the trusted size is shown as a failed security check, not as a
    // network problem.
    case DownloadErrorKind::ContentTooLarge:
      co_return std::unexpected(ui_error(
          "rust.trust.integrityCheckFailed",
          "The download of {name} failed the independent security check and was blocked.", named, f.cause));
    case DownloadErrorKind::CreateFile:
      co_return std::unexpected(ui_error("rust.integrations.createFileFailed",
                                         "Could not create the downloaded file.", json::object(), f.cause));
    case DownloadErrorKind::Stream:
      co_return std::unexpected(ui_error("rust.integrations.downloadStreamFailed",
                                         "The download of {name} was interrupted.", named, f.cause));
    case DownloadErrorKind::Write:
      co_return std::unexpected(ui_error("rust.integrations.writeDownloadFailed",
                                         "Could not save {name} to disk.", named, f.cause));
    case DownloadErrorKind::Mismatch:
      co_return std::unexpected(mismatch_error(f.mismatch, display_name));
  }
  co_return std::unexpected(f.cause);
}

std::expected<std::filesystem::path, std::string> create_download_job_dir(const shell::AppHandle& app) {
  auto local = app.app_local_data_dir();
  if (!local) return std::unexpected(local.error());
  const auto root = *local / "downloads";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(ec.message());
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link called "downloads" isn't taken for a
  // folder. This has to come before chmod, which would follow such a link.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected("the download folder is not a folder of this user: " + root.string());
  // A new folder gets its mode from the umask and an older one may be wider, so the mode is
  // brought to 0700 when it differs.
  if ((st.st_mode & 0777) != 0700 && ::chmod(root.c_str(), 0700) != 0)
    return std::unexpected(std::strerror(errno));
  std::string tmpl = (root / "job-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so tmpl must be a writable buffer and
  // afterwards holds the real path.
  if (!::mkdtemp(tmpl.data())) return std::unexpected(std::strerror(errno));
  return std::filesystem::path(tmpl);
}

}  // namespace brimo::trust
