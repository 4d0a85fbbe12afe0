#include "core/http.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/log.hpp"
#include "core/shared_library.hpp"
#include "core/text.hpp"

namespace brimo::http {

namespace {

// libcurl's entry points. The library is opened on the first transfer, not at start (see
// core/shared_library.hpp); every call into it goes through this table.
struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_socket_action) multi_socket_action;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_strerror) share_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Opens and initialises libcurl once; every later call answers the same.
const std::expected<Curl, std::string>& load_curl() {
  static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
    auto c = shared_library::load_table<Curl>(BRIMO_CURL_SONAME, [](shared_library::Library& so, Curl& c) {
#define BRIMO_CURL_ENTRY(f) so.need(c.f, "curl_" #f)
      BRIMO_CURL_ENTRY(global_init);
      BRIMO_CURL_ENTRY(easy_init);
      BRIMO_CURL_ENTRY(easy_cleanup);
      BRIMO_CURL_ENTRY(easy_reset);
      BRIMO_CURL_ENTRY(easy_setopt);
      BRIMO_CURL_ENTRY(easy_getinfo);
      BRIMO_CURL_ENTRY(easy_perform);
      BRIMO_CURL_ENTRY(easy_strerror);
      BRIMO_CURL_ENTRY(multi_init);
      BRIMO_CURL_ENTRY(multi_cleanup);
      BRIMO_CURL_ENTRY(multi_setopt);
      BRIMO_CURL_ENTRY(multi_add_handle);
      BRIMO_CURL_ENTRY(multi_remove_handle);
      BRIMO_CURL_ENTRY(multi_info_read);
      BRIMO_CURL_ENTRY(multi_socket_action);
      BRIMO_CURL_ENTRY(multi_strerror);
      BRIMO_CURL_ENTRY(share_init);
      BRIMO_CURL_ENTRY(share_cleanup);
      BRIMO_CURL_ENTRY(share_setopt);
      BRIMO_CURL_ENTRY(share_strerror);
      BRIMO_CURL_ENTRY(slist_append);
      BRIMO_CURL_ENTRY(slist_free_all);
#undef BRIMO_CURL_ENTRY
    });
    if (c && c->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return std::unexpected(std::string("could not initialise " BRIMO_CURL_SONAME));
    return c;
  }();
  return loaded;
}

// The table, where a transfer or a client already exists: only a successful load makes one.
const Curl& lib() { return *load_curl(); }

// A short body of an answer taken as its head is read past so that its connection can be kept; a
// longer one costs more than a fresh connection would.
constexpr std::uint64_t kHeadOnlyReadPast = 64u << 10;
constexpr long kUploadBufferBytes = 1L << 20;  // a streamed body is asked for in pieces of up to this

struct Transfer {
  const HttpRequest* req = nullptr;
  CURL* curl = nullptr;
  HttpResponse response;
  std::uint64_t received = 0;
  bool response_seen = false;
  // head_only: the status of the head being read, whether the final head is in, and what runs then
  // (a Client answers there and then; without it the transfer stops at the head).
  long head_status = 0;
  bool head_in = false;
  std::function<void()> on_head;
  // Why a callback stopped the transfer; HeadDone is no failure: the answer was its head.
  enum class Stop { None, TooLarge, Cancelled, ChunkRefused, ResponseRefused, UploadAborted, HeadDone } stop = Stop::None;
};

bool is_cancelled(const HttpRequest& r) { return r.cancel && r.cancel->load(std::memory_order_relaxed); }

// The code of a status line ("HTTP/1.1 200 OK", "HTTP/2 204"), or 0.
long status_of_line(std::string_view line) {
  auto sp = line.find(' ');
  if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
  long code = 0;
  for (char c : line.substr(sp + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// The final head of a head_only request is in: answer it, then read a short body past or stop.
bool end_of_head(Transfer* t) {
  t->head_in = true;
  t->response.status = t->head_status;
  bool read_past = false;
  if (t->on_head) {
    const std::uint64_t cap = std::min(kHeadOnlyReadPast, t->req->max_bytes);
    curl_off_t announced = -1;
    lib().easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    auto connection = t->response.header("Connection");
    bool closing = connection && text::to_lower_ascii(*connection).find("close") != std::string::npos;
    // A body without a length ends only with its connection: nothing to keep.
    bool bounded = announced >= 0 || t->response.header("Transfer-Encoding").has_value();
    read_past = !closing && bounded && (announced < 0 || static_cast<std::uint64_t>(announced) <= cap);
    t->on_head();
  }
  if (!read_past) t->stop = Transfer::Stop::HeadDone;
  return read_past;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (after 100 Continue or a redirect): only the final one's headers are kept.
    t->response.headers.clear();
    t->head_status = status_of_line(line);
    return len;
  }
  if (line.empty()) {
    // The end of a head; an informational one (1xx) is followed by the real answer.
    if (t->req->head_only && !t->head_in && t->head_status >= 200) return end_of_head(t) ? len : 0;
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;
  t->response.headers.emplace_back(std::string(line.substr(0, colon)), text::trim(line.substr(colon + 1)));
  return len;
}

bool start_response(Transfer* t) {
  if (t->response_seen) return true;
  t->response_seen = true;
  long status = 0;
  lib().easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  t->response.status = status;
  curl_off_t announced = -1;
  if (lib().easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
      static_cast<std::uint64_t>(announced) > t->req->max_bytes) {
    t->stop = Transfer::Stop::TooLarge;
    return false;
  }
  if (t->req->on_response && !t->req->on_response(status, t->response.headers)) {
    t->stop = Transfer::Stop::ResponseRefused;
    return false;
  }
  return true;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  if (is_cancelled(*t->req)) {
    t->stop = Transfer::Stop::Cancelled;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->req->head_only) {
    // The answer went out with its head; this is the short body read past for the connection's sake.
    t->received += len;
    if (!t->head_in || t->received > std::min(kHeadOnlyReadPast, t->req->max_bytes)) {
      t->stop = Transfer::Stop::HeadDone;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  if (!start_response(t)) return CURL_WRITEFUNC_ERROR;
  if (len > t->req->max_bytes - std::min(t->received, t->req->max_bytes)) {
    t->stop = Transfer::Stop::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += len;
  if (t->req->on_chunk) {
    if (!t->req->on_chunk(std::string_view(data, len))) {
      t->stop = Transfer::Stop::ChunkRefused;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, len);
  }
  return len;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (is_cancelled(*t->req)) {
    t->stop = Transfer::Stop::Cancelled;
    return CURL_READFUNC_ABORT;
  }
  auto got = t->req->body_reader(std::span<char>(buffer, size * n));
  if (!got) {
    t->stop = Transfer::Stop::UploadAborted;
    return CURL_READFUNC_ABORT;
  }
  return std::min(*got, size * n);
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (is_cancelled(*t->req)) {
    t->stop = Transfer::Stop::Cancelled;
    return 1;
  }
  if (t->req->on_progress) {
    auto u = [](curl_off_t v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0u; };
    t->req->on_progress(Progress{u(dltotal), u(dlnow), u(ultotal), u(ulnow)});
  }
  return 0;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::Cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return ErrorKind::Protocol;
    default:
      return ErrorKind::Other;
  }
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Connect: return "connect";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::TooLarge: return "too_large";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Protocol: return "protocol";
    case ErrorKind::Other: return "other";
  }
  return "other";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto lower = text::to_lower_ascii(name);
  for (const auto& [k, v] : headers)
    if (text::to_lower_ascii(k) == lower) return v;
  return std::nullopt;
}

std::string safe_url(std::string_view url) {
  auto cut = url.find_first_of("?#");
  if (cut == std::string_view::npos) return log::mask_secrets(url);
  return log::mask_secrets(url.substr(0, cut)) + "?***";
}

namespace {

// What a Client adds to a transfer on one of its handles.
struct Reuse {
  CURLSH* share = nullptr;
  long max_idle_seconds = 0;
  // The client opens and closes the sockets of its connections, so it knows when one really goes.
  curl_opensocket_callback open = nullptr;
  curl_closesocket_callback close = nullptr;
  void* sockets = nullptr;
  bool keep_connections = true;
};

struct SlistFree {
  void operator()(curl_slist* list) const { lib().slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// One transfer's own state: what the callbacks write to and what curl points at. It stays in place
// from prepare() to finish().
struct Prepared {
  Transfer t;
  std::string method;
  char errbuf[CURL_ERROR_SIZE] = {0};
  SlistPtr header_list;
  SlistPtr connect_list;
  // Names the request only when something failed: masking the address costs more than a request.
  HttpError error(ErrorKind kind, std::string what, long status = 0) const {
    HttpError e{kind, method + " " + safe_url(t.req->url) + ": " + what, status, {}};
    if (status != 0) e.headers = t.response.headers;
    return e;
  }
};

bool append(SlistPtr& list, const std::string& line) {
  curl_slist* next = lib().slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

// Sets every option of the request on `h`; an error when the request cannot be sent at all.
std::optional<HttpError> prepare(CURL* h, const HttpRequest& request, Prepared& p, const Reuse* reuse) {
  p.method = upper_ascii(request.method.empty() ? "GET" : request.method);
  const std::string& method = p.method;
  Transfer& t = p.t;
  t.req = &request;
  t.curl = h;

  Headers wanted = request.headers;
  // No "Expect: 100-continue" round trip before larger bodies: it only adds a second of waiting.
  wanted.emplace_back("Expect", "");
  for (const auto& [k, v] : wanted) {
    if (k.find_first_of(":\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      return p.error(ErrorKind::Other, "request header not allowed");
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    std::string line = k == "Expect" && v.empty() ? "Expect:" : v.empty() ? k + ";" : k + ": " + v;
    if (!append(p.header_list, line)) return p.error(ErrorKind::Other, "out of memory");
  }
  for (const auto& entry : request.connect_to)
    if (!append(p.connect_list, entry)) return p.error(ErrorKind::Other, "out of memory");
  auto& header_list = p.header_list;
  auto& connect_list = p.connect_list;
  auto& errbuf = p.errbuf;

  lib().easy_setopt(h, CURLOPT_URL, request.url.c_str());
  lib().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  lib().easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  lib().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(0, request.timeout.count())));
  if (request.low_speed_time.count() > 0) {
    lib().easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()));
    lib().easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.low_speed_bytes));
  }
  lib().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                    static_cast<long>(std::max<long long>(1, request.connect_timeout.count())));
  const bool follow = request.follow_redirects && !request.head_only;
  lib().easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (follow) lib().easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  // A proxy's own "200 Connection established" is never taken for the answer.
  lib().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // An answer taken at its head is not refused for the length it announces; what is read past of it
  // is capped in on_write.
  if (!request.head_only) lib().easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  if (request.buffer_size > 0) lib().easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(request.buffer_size));
  if (!request.user_agent.empty()) lib().easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (header_list) lib().easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  if (!request.ca_file.empty()) {
    lib().easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    lib().easy_setopt(h, CURLOPT_CAPATH, nullptr);  // the file alone, not the system's folder too
  }
  if (connect_list) lib().easy_setopt(h, CURLOPT_CONNECT_TO, connect_list.get());
  if (reuse) {
    lib().easy_setopt(h, CURLOPT_SHARE, reuse->share);
    lib().easy_setopt(h, CURLOPT_MAXAGE_CONN, reuse->max_idle_seconds);
    if (!reuse->keep_connections) {
      lib().easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      lib().easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    if (reuse->open && reuse->close) {
      lib().easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, reuse->open);
      lib().easy_setopt(h, CURLOPT_OPENSOCKETDATA, reuse->sockets);
      lib().easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, reuse->close);
      lib().easy_setopt(h, CURLOPT_CLOSESOCKETDATA, reuse->sockets);
    }
  }

  lib().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  lib().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  lib().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  lib().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  lib().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib().easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const bool body_method = method == "POST" || method == "PUT" || method == "PATCH";
  if (request.body_reader) {
    lib().easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    lib().easy_setopt(h, CURLOPT_READDATA, &t);
    // Larger pieces than curl's 64 KiB: fewer trips through the reactor per byte of a long upload.
    lib().easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    if (method == "PUT") {
      lib().easy_setopt(h, CURLOPT_UPLOAD, 1L);
      if (request.upload_size) lib().easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*request.upload_size));
    } else {
      lib().easy_setopt(h, CURLOPT_POST, 1L);
      lib().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                        request.upload_size ? static_cast<curl_off_t>(*request.upload_size) : curl_off_t{-1});
      if (method != "POST") lib().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
  } else if (!request.body.empty() || body_method) {
    lib().easy_setopt(h, CURLOPT_POST, 1L);
    lib().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    lib().easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") lib().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    lib().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    lib().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (is_cancelled(request)) return p.error(ErrorKind::Cancelled, "cancelled");
  return std::nullopt;
}

// The outcome of a transfer that curl ended with `code`.
Result finish(CURL* h, const HttpRequest& request, Prepared& p, CURLcode code) {
  Transfer& t = p.t;
  const char* errbuf = p.errbuf;
  auto fail = [&](ErrorKind kind, std::string what, long status = 0) {
    return std::unexpected(p.error(kind, std::move(what), status));
  };
  long status = 0;
  lib().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK && t.stop == Transfer::Stop::HeadDone && t.head_in) code = CURLE_OK;
  if (code != CURLE_OK) {
    // A final status line had arrived: the failure happened while reading the answer.
    long after = status >= 200 ? status : 0;
    switch (t.stop) {
      case Transfer::Stop::TooLarge:
        return fail(ErrorKind::TooLarge, "answer larger than " + std::to_string(request.max_bytes) + " bytes", after);
      case Transfer::Stop::Cancelled: return fail(ErrorKind::Cancelled, "cancelled", after);
      case Transfer::Stop::ChunkRefused: return fail(ErrorKind::Cancelled, "stopped by the receiver of the body", after);
      case Transfer::Stop::ResponseRefused: return fail(ErrorKind::Cancelled, "answer refused by the receiver", after);
      case Transfer::Stop::UploadAborted: return fail(ErrorKind::Cancelled, "upload stopped by its source", after);
      case Transfer::Stop::HeadDone:
      case Transfer::Stop::None: break;
    }
    ErrorKind kind = kind_of(code);
    std::string what;
    if (kind == ErrorKind::Timeout) {
      what = "timed out (" + std::string(errbuf[0] ? errbuf : lib().easy_strerror(code)) + ")";
    } else if (kind == ErrorKind::TooLarge) {
      what = "answer larger than " + std::to_string(request.max_bytes) + " bytes";
    } else if (kind == ErrorKind::Connect) {
      what = "could not connect (" + std::string(errbuf[0] ? errbuf : lib().easy_strerror(code)) + ")";
    } else {
      what = std::string(lib().easy_strerror(code));
      if (errbuf[0] && std::strcmp(errbuf, lib().easy_strerror(code)) != 0) what += " (" + std::string(errbuf) + ")";
    }
    return fail(kind, log::mask_secrets(what), after);
  }

  if (request.head_only) {
    t.response.status = t.head_in ? t.head_status : status;
  } else {
    // A body-less answer never reached the write callback; its receiver still gets to see it.
    if (!t.response_seen && request.on_response && !request.on_response(status, t.response.headers))
      return fail(ErrorKind::Cancelled, "answer refused by the receiver", status);
    t.response.status = status;
  }
  char* final_url = nullptr;
  if (lib().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url) t.response.url = final_url;
  return std::move(t.response);
}

Result perform_on(CURL* h, const HttpRequest& request, const Reuse* reuse) {
  Prepared p;
  if (auto refused = prepare(h, request, p, reuse)) return std::unexpected(std::move(*refused));
  return finish(h, request, p, lib().easy_perform(h));
}

// A request refused before any handle took it.
HttpError unsent(const HttpRequest& request, const std::string& what) {
  std::string method = upper_ascii(request.method.empty() ? "GET" : request.method);
  return HttpError{ErrorKind::Other, method + " " + safe_url(request.url) + ": " + what, 0, {}};
}

struct EasyCleanup {
  void operator()(CURL* h) const { lib().easy_cleanup(h); }
};

}  // namespace

Result perform(const HttpRequest& request) {
  if (const auto& loaded = load_curl(); !loaded) return std::unexpected(unsent(request, loaded.error()));
  std::unique_ptr<CURL, EasyCleanup> curl(lib().easy_init());
  if (!curl) return std::unexpected(unsent(request, "could not create the HTTP client"));
  return perform_on(curl.get(), request, nullptr);
}

// ---- Client ----
//
// The transfers of a Client run in one curl multi handle driven by the runtime: its sockets and timer
// are watched by the runtime's reactor and every curl call happens on one strand. So a transfer holds
// no thread while it waits, and its answer resumes the awaiting task without a hop through the
// blocking pool. The multi handle keeps the connections and resolved names; a share keeps TLS sessions.

namespace {

namespace asio = boost::asio;

using ErrorCode = boost::system::error_code;

}  // namespace

struct Client::Impl : std::enable_shared_from_this<Client::Impl> {
  struct Job {
    HttpRequest request;
    Prepared p;
    std::function<void(Result)> done;  // empty once called: an answer taken at its head goes out early
    std::unique_ptr<asio::steady_timer> cancel_watch;
    void answer(Result r) {
      if (!done) return;
      auto d = std::move(done);
      done = nullptr;
      d(std::move(r));
    }
  };
  struct Socket {
    explicit Socket(const asio::any_io_executor& ex) : d(ex) {}
    asio::posix::stream_descriptor d;
    int want = 0;
    bool reading = false;
    bool writing = false;
    bool gone = false;
  };

  Options options;
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  bool transfer_set_ready = false;
  std::mutex share_locks[CURL_LOCK_DATA_LAST];
  std::unordered_map<CURL*, std::unique_ptr<Job>> jobs;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::unordered_set<curl_socket_t> owned;  // sockets of connections, opened here for curl
  std::vector<CURL*> spare;  // reset handles, ready for the next transfers
  bool due_now = false;      // curl asked for a timeout run "now" during the current call
  std::optional<std::chrono::steady_clock::time_point> deadline;  // when curl wants its timeout run
  bool timer_waiting = false;
  std::chrono::steady_clock::time_point timer_at;

  explicit Impl(Options o)
      : options(o), strand(asio::make_strand(runtime::executor())), timer(strand) {}

  ~Impl() {
    if (multi) {
      lib().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, nullptr);
      lib().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, nullptr);
      for (auto& [h, job] : jobs) {
        lib().multi_remove_handle(multi, h);
        lib().easy_cleanup(h);
      }
    }
    for (CURL* h : spare) lib().easy_cleanup(h);
    if (multi) lib().multi_cleanup(multi);  // closes the kept connections, through on_close
    for (auto& [fd, sock] : sockets) {
      sock->gone = true;
      (void)sock->d.release();  // what is left is curl's own to close
    }
    if (share) lib().share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->share_locks[data].unlock(); }

  // ---- on the strand ----

  // The transfer set, made for the first transfer: a client made at start loads libcurl only once
  // it is used.
  std::expected<void, std::string> open_transfer_set() {
    if (transfer_set_ready) return {};
    if (const auto& loaded = load_curl(); !loaded) return std::unexpected(loaded.error());
    if (!multi) multi = lib().multi_init();
    if (!share) share = lib().share_init();
    if (!multi || !share) return std::unexpected(std::string("could not create the HTTP transfer set"));
    if (CURLSHcode c = lib().share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION); c != CURLSHE_OK)
      return std::unexpected(std::string("could not share TLS sessions: ") + lib().share_strerror(c));
    lib().share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    lib().share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    lib().share_setopt(share, CURLSHOPT_USERDATA, this);
    lib().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    lib().multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    lib().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    lib().multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    lib().multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max<std::size_t>(1, options.max_idle_handles)));
    transfer_set_ready = true;
    return {};
  }

  void start(std::unique_ptr<Job> job) {
    if (auto opened = open_transfer_set(); !opened) {
      job->answer(std::unexpected(unsent(job->request, opened.error())));
      return;
    }
    CURL* h = nullptr;
    if (!spare.empty()) {
      h = spare.back();
      spare.pop_back();
    } else {
      h = lib().easy_init();
    }
    if (!h) {
      job->answer(std::unexpected(unsent(job->request, "could not create the HTTP client")));
      return;
    }
    Reuse reuse{share, static_cast<long>(std::max<long long>(1, options.idle_timeout.count())), &Impl::on_open,
                &Impl::on_close, this, options.keep_connections};
    if (auto refused = prepare(h, job->request, job->p, &reuse)) {
      recycle(h);
      job->answer(std::unexpected(std::move(*refused)));
      return;
    }
    if (job->request.head_only) {
      // The task gets its answer with the head, while the body is read past or the transfer stops.
      job->p.t.on_head = [raw = job.get(), h] {
        HttpResponse head;
        head.status = raw->p.t.head_status;
        head.headers = raw->p.t.response.headers;
        char* at = nullptr;
        if (lib().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &at) == CURLE_OK && at) head.url = at;
        raw->answer(std::move(head));
      };
    }
    if (CURLMcode mc = lib().multi_add_handle(multi, h); mc != CURLM_OK) {
      recycle(h);
      job->answer(std::unexpected(job->p.error(ErrorKind::Other, std::string("could not start: ") + lib().multi_strerror(mc))));
      return;
    }
    Job* raw = job.get();
    jobs.emplace(h, std::move(job));
    // The transfer's own callbacks see a set flag only when curl calls them; a stalled transfer is
    // checked here too.
    if (raw->request.cancel) watch_cancel(h, raw);
    // Adding the handle asked for a run "now": the transfer starts before this strand handler ends.
    settle();
  }

  void watch_cancel(CURL* h, Job* job) {
    if (!job->cancel_watch) job->cancel_watch = std::make_unique<asio::steady_timer>(strand);
    job->cancel_watch->expires_after(std::chrono::milliseconds(100));
    job->cancel_watch->async_wait([self = shared_from_this(), h](ErrorCode ec) {
      if (ec) return;
      auto it = self->jobs.find(h);
      if (it == self->jobs.end()) return;
      if (is_cancelled(it->second->request)) {
        it->second->p.t.stop = Transfer::Stop::Cancelled;
        self->complete(h, CURLE_ABORTED_BY_CALLBACK);
        self->settle();
        return;
      }
      self->watch_cancel(h, it->second.get());
    });
  }

  void complete(CURL* h, CURLcode code) {
    auto it = jobs.find(h);
    if (it == jobs.end()) return;
    std::unique_ptr<Job> job = std::move(it->second);
    jobs.erase(it);
    if (job->cancel_watch) job->cancel_watch->cancel();
    lib().multi_remove_handle(multi, h);
    if (!job->done) {  // answered at its head; what followed was only read past
      recycle(h);
      return;
    }
    Result r = finish(h, job->request, job->p, code);
    recycle(h);
    job->answer(std::move(r));
  }

  void recycle(CURL* h) {
    lib().easy_reset(h);  // drops the request's callbacks and buffers; nothing of it reaches the next
    if (spare.size() < options.max_idle_handles) {
      spare.push_back(h);
    } else {
      lib().easy_cleanup(h);
    }
  }

  void drive(curl_socket_t fd, int events) {
    int running = 0;
    lib().multi_socket_action(multi, fd, events, &running);
    settle();
  }

  // Hands out finished transfers and runs the timeouts curl asked to run "now", until neither is
  // left; past a bound, the rest goes through the strand.
  void settle() {
    for (int round = 0; round < 16; ++round) {
      bool moved = false;
      int left = 0;
      while (CURLMsg* m = lib().multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE) complete(m->easy_handle, m->data.result);
        moved = true;
      }
      if (due_now) {
        due_now = false;
        int running = 0;
        lib().multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        moved = true;
      }
      if (!moved) return;
    }
    due_now = false;
    asio::post(strand, [self = shared_from_this()] { self->drive(CURL_SOCKET_TIMEOUT, 0); });
  }

  void arm(const std::shared_ptr<Socket>& sock, curl_socket_t fd) {
    if ((sock->want & CURL_POLL_IN) && !sock->reading) {
      sock->reading = true;
      sock->d.async_wait(asio::posix::descriptor_base::wait_read,
                         [self = shared_from_this(), sock, fd](ErrorCode ec) { self->ready(sock, fd, ec, true); });
    }
    if ((sock->want & CURL_POLL_OUT) && !sock->writing) {
      sock->writing = true;
      sock->d.async_wait(asio::posix::descriptor_base::wait_write,
                         [self = shared_from_this(), sock, fd](ErrorCode ec) { self->ready(sock, fd, ec, false); });
    }
  }

  void ready(const std::shared_ptr<Socket>& sock, curl_socket_t fd, ErrorCode ec, bool read) {
    (read ? sock->reading : sock->writing) = false;
    if (sock->gone || ec == asio::error::operation_aborted) return;
    if (!(sock->want & (read ? CURL_POLL_IN : CURL_POLL_OUT))) return;  // no longer asked for
    drive(fd, ec ? CURL_CSELECT_ERR : read ? CURL_CSELECT_IN : CURL_CSELECT_OUT);
    // A socket that cannot be watched is left to curl's time-outs rather than spun on.
    if (!sock->gone && !ec) arm(sock, fd);
  }

  // ---- curl's callbacks, called inside curl_multi_* on the strand ----

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<Impl*>(user);
    auto it = self->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it == self->sockets.end()) return 0;
      if (!self->owned.contains(fd)) {
        self->forget(fd);  // curl's own socket (name resolution): it closes it itself
        return 0;
      }
      // A connection going idle stays registered with the reactor until curl closes it: taking it out
      // and putting it back in for every request made each answer wait far longer.
      it->second->want = 0;
      if (it->second->reading || it->second->writing) it->second->d.cancel();
      return 0;
    }
    if (it == self->sockets.end()) {
      auto sock = std::make_shared<Socket>(self->strand);
      ErrorCode ec;
      sock->d.assign(fd, ec);
      if (ec) return -1;
      it = self->sockets.emplace(fd, std::move(sock)).first;
    }
    it->second->want = what;
    self->arm(it->second, fd);
    return 0;
  }

  static curl_socket_t on_open(void* user, curlsocktype, curl_sockaddr* a) {
    auto* self = static_cast<Impl*>(user);
    int fd = ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    self->forget(fd);  // a number just handed out by the system: anything still under it is stale
    self->owned.insert(fd);
    return fd;
  }

  static int on_close(void* user, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(user);
    self->forget(fd);
    self->owned.erase(fd);
    return ::close(fd);
  }

  void forget(curl_socket_t fd) {
    auto it = sockets.find(fd);
    if (it == sockets.end()) return;
    it->second->gone = true;
    (void)it->second->d.release();  // out of the reactor; the socket itself stays open
    sockets.erase(it);
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (timeout_ms <= 0) {
      self->deadline.reset();
      // "Now": run as soon as the curl call that asked returns (see settle), on this thread, rather
      // than through the reactor or a post that would wake another thread.
      if (timeout_ms == 0) self->due_now = true;
      return 0;
    }
    auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->deadline = at;
    // A wait already due earlier stays and re-checks the deadline when it fires: moving or cancelling
    // the timer would post a cancelled wait, and wake a thread, on every transfer.
    if (!self->timer_waiting || at < self->timer_at) self->arm_timer(at);
    return 0;
  }

  void arm_timer(std::chrono::steady_clock::time_point at) {
    timer_at = at;
    timer_waiting = true;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this()](ErrorCode ec) {
      if (ec == asio::error::operation_aborted) return;  // replaced by a sooner wait
      self->timer_waiting = false;
      if (!self->deadline) return;
      if (std::chrono::steady_clock::now() < *self->deadline) {
        self->arm_timer(*self->deadline);
        return;
      }
      self->deadline.reset();
      self->drive(CURL_SOCKET_TIMEOUT, 0);
    });
  }
};

std::expected<std::shared_ptr<Client>, std::string> Client::create(Options options) {
  return std::shared_ptr<Client>(new Client(std::make_shared<Impl>(options)));
}

namespace {

// Starts a transfer on the client's strand; `done` is called there, once.
void start_on(const std::shared_ptr<Client::Impl>& impl, HttpRequest request, std::function<void(Result)> done) {
  auto job = std::make_unique<Client::Impl::Job>();
  job->request = std::move(request);
  job->done = std::move(done);
  asio::dispatch(impl->strand, [impl, job = std::move(job)]() mutable { impl->start(std::move(job)); });
}

}  // namespace

Result Client::perform(const HttpRequest& request) {
  std::promise<Result> p;
  auto f = p.get_future();
  start_on(impl_, request, [&p](Result r) { p.set_value(std::move(r)); });
  return f.get();
}

runtime::awaitable<Result> Client::send(HttpRequest request) {
  auto impl = impl_;  // the transfer keeps the client's state alive even if the client goes first
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Result)>(
      [impl](auto handler, HttpRequest req) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        start_on(impl, std::move(req), [ex, h](Result r) mutable {
          // Deferred, not dispatched: the task resumes once the strand is free again, on this same
          // runtime thread when it is one, without waking another.
          asio::defer(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

}  // namespace brimo::http
