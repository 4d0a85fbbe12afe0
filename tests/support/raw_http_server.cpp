#include "support/raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace brimo::test {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Reads until `buf` holds `n` bytes beyond `from`, or the peer ends.
bool fill(int fd, std::string& buf, std::size_t need) {
  char tmp[16384];
  while (buf.size() < need) {
    ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
    if (r <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(r));
  }
  return true;
}
}  // namespace

std::optional<std::string> RawRequest::header(std::string_view name) const {
  auto l = lower(name);
  for (auto& [k, v] : headers)
    if (lower(k) == l) return v;
  return std::nullopt;
}

bool RawConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (w <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

bool RawConnection::sleep(std::chrono::milliseconds d) {
  std::unique_lock l(server_.m_);
  return !server_.cv_.wait_for(l, d, [&] { return server_.stop_.load(); });
}

std::string RawConnection::response(int status, std::string_view body,
                                    const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string RawConnection::keep_alive_response(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

RawHttpServer::RawHttpServer(Handler handler, Options options) : handler_(std::move(handler)), options_(options) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  {
    std::lock_guard l(m_);
    stop_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  acceptor_.join();
  for (auto& t : threads_) t.join();
}

std::string RawHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RawRequest> RawHttpServer::requests() {
  std::lock_guard l(m_);
  return requests_;
}

int RawHttpServer::accepts() {
  std::lock_guard l(m_);
  return accepts_;
}

void RawHttpServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard l(m_);
    if (stop_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    ++accepts_;
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void RawHttpServer::serve(int fd) {
  std::string buf;  // bytes received and not yet consumed by a request
  char tmp[16384];
  for (bool more = true; more;) {
    more = false;
    std::size_t head_end;
    for (;;) {
      head_end = buf.find("\r\n\r\n");
      if (head_end != std::string::npos) break;
      ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
      if (r <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(r));
    }
    if (head_end == std::string::npos) break;
    RawRequest req;
    std::string_view head(buf.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = std::string(first.substr(0, sp1));
    req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
      auto e = rest.find("\r\n");
      std::string_view l = rest.substr(0, e);
      auto c = l.find(':');
      if (c != std::string_view::npos) req.headers.emplace_back(std::string(l.substr(0, c)), trim(l.substr(c + 1)));
      if (e == std::string_view::npos) break;
      rest.remove_prefix(e + 2);
    }
    std::string body = buf.substr(head_end + 4);
    std::string leftover;  // the start of a next request on the same connection
    bool complete = true;
    if (auto cl = req.header("Content-Length")) {
      std::size_t n = std::stoul(*cl);
      complete = fill(fd, body, n);
      if (body.size() > n) leftover = body.substr(n);
      body.resize(std::min(body.size(), n));
    } else if (auto te = req.header("Transfer-Encoding"); te && lower(*te) == "chunked") {
      std::string decoded;
      std::size_t pos = 0;
      for (;;) {
        std::size_t eol;
        while ((eol = body.find("\r\n", pos)) == std::string::npos)
          if (!fill(fd, body, body.size() + 1)) { complete = false; break; }
        if (!complete) break;
        std::size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
        pos = eol + 2;
        if (!fill(fd, body, pos + n + 2)) { complete = false; break; }
        decoded += body.substr(pos, n);
        pos += n + 2;
        if (n == 0) break;
      }
      if (complete) leftover = body.substr(std::min(pos, body.size()));
      body = decoded;
    } else if (options_.keep_alive) {
      leftover = std::move(body);
      body.clear();
    }
    req.body = std::move(body);
    if (!complete) break;
    {
      std::lock_guard l(m_);
      requests_.push_back(req);
    }
    RawConnection conn(*this, fd);
    handler_(req, conn);
    buf = std::move(leftover);
    more = options_.keep_alive && !conn.closed() && !stop_;
  }
  std::lock_guard l(m_);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
}

}  // namespace brimo::test
