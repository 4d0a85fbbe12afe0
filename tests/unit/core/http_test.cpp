/*
 * Runs the HTTP client against small local servers whose handlers write raw answers, so that slow,
 * cut off, oversized or dropped replies can be produced at will. A request is a plain struct, sent
 * either alone through perform() or through a Client that keeps connections between requests; both
 * give an answer or an error with a kind and, if the answer had begun, its status and headers.
 * Many handlers sleep 30 s while the client's own limit is far shorter, so a prompt return shows
 * which rule ended the transfer. The server's lists of requests and accepted connections show what
 * really went over the wire.
 */
#include "core/http.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/raw_http_server.hpp"

namespace brimo::http {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;
using test::RawHttpServer;
using test::RawRequest;

HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  // Bounds a test that hangs; the tests about time limits set their own value afterwards.
  r.timeout = 20s;
  return r;
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  RawHttpServer server([](const RawRequest& req, RawConnection& c) {
    // The value padded with spaces and the name repeated in another case are there for the header
    // checks below: values come back trimmed, and names match whatever their case.
    c.write(RawConnection::response(429, "echo:" + req.method + ":" + req.body,
                                    {{"Retry-After", " 30 "}, {"X-Two", "a"}, {"x-two", "b"}}));
  });
  auto req = get(server.url("/api/auth/login"));
  // Lower case on purpose: the echo shows that it goes out as POST.
  req.method = "post";
  req.body = R"({"email":"a@b"})";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}};
  req.user_agent = "BrimoDesktop/1.0";
  auto res = perform(req);
  // Asserted, not just expected, because the lines below read through the result, which is only
  // allowed when it holds an answer.
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->status, 429);  // a refusal is an answer, not a client error
  EXPECT_FALSE(res->ok());
  EXPECT_EQ(res->body, R"(echo:POST:{"email":"a@b"})");
  EXPECT_EQ(res->header("retry-after"), "30");
  EXPECT_EQ(res->header("X-TWO"), "a");  // the first of repeated headers
  EXPECT_FALSE(res->header("Missing"));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/auth/login");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
  EXPECT_EQ(seen[0].header("User-Agent"), "BrimoDesktop/1.0");
}

TEST(HttpClient, EmptyPostSendsAnEmptyBody) {
  RawHttpServer server([](const RawRequest& req, RawConnection& c) {
    c.write(RawConnection::response(200, req.method + "[" + req.body + "]"));
  });
  auto req = get(server.url());
  req.method = "POST";
  auto res = perform(req);
  ASSERT_TRUE(res) << res.error().message;
  // The echo puts brackets around the body, so this shows both that the method survived and that
  // nothing was sent with it.
  EXPECT_EQ(res->body, "POST[]");
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
  auto req = get("http://127.0.0.1:9/");
  req.headers = {{"X-A", "v\r\nInjected: 1"}};
  auto res = perform(req);
  ASSERT_FALSE(res);
  // Kind Other rather than Connect shows that the header was refused, not that the address failed
  // to answer.
  EXPECT_EQ(res.error().kind, ErrorKind::Other);
}

TEST(HttpClient, RedirectsOnlyWhenAskedAndOnlyToHttp) {
  // Declared before the redirecting server, whose handler refers to it, so it is also destroyed
  // after it.
  RawHttpServer target([](const RawRequest&, RawConnection& c) { c.write(RawConnection::response(200, "moved here")); });
  RawHttpServer server([&](const RawRequest& req, RawConnection& c) {
    std::string to = req.target == "/ftp" ? "ftp://127.0.0.1/x" : target.url("/t");
    c.write(RawConnection::response(302, "", {{"Location", to}}));
  });

  auto plain = perform(get(server.url("/r")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);
  // The 302 itself is the answer, and the second server was never asked.
  EXPECT_TRUE(target.requests().empty());

  auto follow = get(server.url("/r"));
  follow.follow_redirects = true;
  auto followed = perform(follow);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "moved here");
  // The answer carries the address it finally came from, not the one first requested.
  EXPECT_EQ(followed->url, target.url("/t"));

  auto to_ftp = get(server.url("/ftp"));
  to_ftp.follow_redirects = true;
  auto refused = perform(to_ftp);
  ASSERT_FALSE(refused);
  // The scheme is refused at the redirect, so no FTP server has to exist; a connection attempt
  // would end in another kind of error.
  EXPECT_EQ(refused.error().kind, ErrorKind::Protocol);
}

TEST(HttpClient, OnlyHttpAndHttpsSchemes) {
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto res = perform(get(url));
    ASSERT_FALSE(res) << url;
    EXPECT_EQ(res.error().kind, ErrorKind::Protocol) << url << ": " << res.error().message;
    // No status, because no answer was ever received.
    EXPECT_EQ(res.error().status, 0);
  }
}

TEST(HttpClient, UnreachableIsAConnectFailure) {
  // A server is started and destroyed at once just to learn a port that was free a moment ago, so
  // nothing should be listening there when the request is made.
  int port;
  { RawHttpServer closed([](const RawRequest&, RawConnection&) {}); port = closed.port(); }
  auto res = perform(get("http://127.0.0.1:" + std::to_string(port) + "/x"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Connect) << res.error().message;
  // Tells a failure before any status line from one that came later, when the server had already
  // begun to answer.
  EXPECT_FALSE(res.error().after_status());
}

TEST(HttpClient, TimeOutBeforeAndDuringTheBody) {
  RawHttpServer server([](const RawRequest& req, RawConnection& c) {
    if (req.target == "/head") {
      c.sleep(30s);
      return;
    }
    // Announces ten bytes and sends three, so the head arrives and the transfer then waits for the
    // rest.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.sleep(30s);
  });
  struct Case { const char* path; bool after_status; };
  for (auto tc : {Case{"/head", false}, Case{"/body", true}}) {
    auto req = get(server.url(tc.path));
    // Far below the server's 30 s sleep, so the client's limit has to be what ends the request.
    req.timeout = 500ms;
    auto res = perform(req);
    ASSERT_FALSE(res) << tc.path;
    EXPECT_EQ(res.error().kind, ErrorKind::Timeout) << tc.path << ": " << res.error().message;
    // Both paths time out with the same kind; only this flag tells whether the head had arrived.
    EXPECT_EQ(res.error().after_status(), tc.after_status) << tc.path;
  }
}

TEST(HttpClient, WithoutAWholeLimitOnlyAStallEndsTheTransfer) {
  // A slow answer that keeps moving outlasts the stall limit; one that stops moving fails by it.
  RawHttpServer server([](const RawRequest& req, RawConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n");
    // Six bytes with 400 ms after each take about 2.4 s, more than the 1 s stall limit, yet no
    // single gap comes near it.
    for (int i = 0; i < 6; ++i) {
      // Two bytes are out by now, so the transfer has been moving before it stops.
      if (req.target == "/stalls" && i == 2) c.sleep(30s);
      c.write("x");
      c.sleep(400ms);
    }
  });
  auto moving = get(server.url("/moves"));
  // Zero switches the limit on the whole transfer off, which leaves the stall limit below as the
  // only clock.
  moving.timeout = 0ms;
  moving.low_speed_time = 1s;
  auto res = perform(moving);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "xxxxxx");

  auto stalled = get(server.url("/stalls"));
  stalled.timeout = 0ms;
  stalled.low_speed_time = 1s;
  auto t0 = std::chrono::steady_clock::now();
  res = perform(stalled);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Timeout) << res.error().message;
  // Less than the server's 30 s pause: the client gave up by itself and did not wait for the
  // server to move on.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
}

TEST(HttpClient, AnAnswerWhoseBodyFailsKeepsItsHeaders) {
  RawHttpServer server([](const RawRequest&, RawConnection& c) {
    // Five of the announced 100 bytes are sent, then the handler returns and the connection ends,
    // so the body fails after a complete head.
    c.write("HTTP/1.1 429 Too Many Requests\r\nRetry-After: 60\r\nContent-Length: 100\r\n\r\n{\"err");
  });
  auto res = perform(get(server.url()));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().status, 429);
  // The error carries only the headers; wrapping them in a response gives access to the lookup
  // that ignores case.
  HttpResponse head{429, res.error().headers, "", ""};
  EXPECT_EQ(head.header("Retry-After"), "60");
}

TEST(HttpClient, SizeCapHoldsWhileReading) {
  const std::string big(5000, 'x');
  RawHttpServer server([&](const RawRequest& req, RawConnection& c) {
    if (req.target == "/announced") {
      c.write(RawConnection::response(200, big));
    } else {
      // No length announced: the cap must hold on what actually arrives.
      c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      // Offers up to 250,000 bytes against a cap of 10,000. The loop stops early once a write
      // fails, which is how the handler notices that the client has hung up.
      for (int i = 0; i < 50 && c.write(big); ++i) {}
    }
  });
  struct Case { const char* path; std::uint64_t cap; bool ok; };
  // The cap is inclusive: 5000 bytes pass at 5000 and fail at 4999.
  for (auto tc : {Case{"/announced", 5000, true}, Case{"/announced", 4999, false}, Case{"/stream", 10000, false}}) {
    auto req = get(server.url(tc.path));
    req.max_bytes = tc.cap;
    auto res = perform(req);
    EXPECT_EQ(res.has_value(), tc.ok) << tc.path << " cap " << tc.cap;
    if (!res) {
      EXPECT_EQ(res.error().kind, ErrorKind::TooLarge) << res.error().message;
      // The head had arrived before the cap was hit, so the error still knows the status.
      EXPECT_EQ(res.error().status, 200);
    } else {
      EXPECT_EQ(res->body.size(), 5000u);
    }
  }
}

TEST(HttpClient, CancelFlagStopsATransferPromptly) {
  RawHttpServer server([](const RawRequest&, RawConnection& c) { c.sleep(30s); });
  auto req = get(server.url());
  req.timeout = 60s;
  req.cancel = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own share of the flag, so it does not depend on the request object.
  auto flag = req.cancel;
  std::thread canceller([flag] {
    std::this_thread::sleep_for(200ms);
    flag->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto res = perform(req);
  // Joined before the assertions, because a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().kind, ErrorKind::Cancelled) << res.error().message;
  // Well inside the 60 s time-out: the flag, not the clock, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST(HttpClient, StreamsTheBodyToTheReceiver) {
  RawHttpServer server([](const RawRequest&, RawConnection& c) {
    c.write("HTTP/1.1 201 Created\r\nConnection: close\r\n\r\n");
    // Twenty blocks of 1000 bytes, one letter each, from 'a' to 't'; the last block then proves
    // that the order and the end of the stream are right.
    for (int i = 0; i < 20; ++i) c.write(std::string(1000, static_cast<char>('a' + i)));
  });
  std::string got;
  long seen_status = 0;
  bool order_ok = true;
  auto req = get(server.url());
  // Returning true lets the transfer go on; false stops it, as the second request below does.
  req.on_response = [&](long status, const Headers&) {
    seen_status = status;
    return true;
  };
  req.on_chunk = [&](std::string_view chunk) {
    // The status is still 0 if a chunk comes before the head was reported, so this catches a wrong
    // order of callbacks.
    if (seen_status == 0) order_ok = false;
    got.append(chunk);
    return true;
  };
  auto res = perform(req);
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_TRUE(order_ok);
  EXPECT_EQ(seen_status, 201);
  EXPECT_EQ(got.size(), 20000u);
  EXPECT_EQ(got.substr(19000), std::string(1000, 't'));
  // The receiver has taken the bytes, and they are not also collected in the answer.
  EXPECT_TRUE(res->body.empty());

  auto refuse = get(server.url());
  refuse.on_response = [](long, const Headers&) { return false; };
  auto refused = perform(refuse);
  ASSERT_FALSE(refused);
  // A refusal by the callback is reported like a cancelled request, even though the server did
  // answer.
  EXPECT_EQ(refused.error().kind, ErrorKind::Cancelled);
}

TEST(HttpClient, StreamsAnUploadWithProgress) {
  RawHttpServer server([](const RawRequest& req, RawConnection& c) {
    c.write(RawConnection::response(200, std::to_string(req.body.size()) + ":" + req.body.substr(0, 3)));
  });
  // With a size the length can be announced; without one the upload goes out chunked, and the end
  // is known only from the reader.
  for (bool known_size : {true, false}) {
    const std::size_t total = 300000;
    std::size_t sent = 0;
    std::uint64_t last_up = 0;
    auto req = get(server.url("/upload"));
    req.method = "POST";
    if (known_size) req.upload_size = total;
    req.body_reader = [&](std::span<char> buf) -> std::optional<std::size_t> {
      // Never more than the buffer holds or than is left. Once everything is sent this gives 0,
      // which tells the client that the upload is over.
      std::size_t n = std::min(buf.size(), total - sent);
      for (std::size_t i = 0; i < n; ++i) buf[i] = 'u';
      sent += n;
      return n;
    };
    // Keeps the highest value reported, so the check below does not depend on which report comes
    // last.
    req.on_progress = [&](const Progress& p) { last_up = std::max(last_up, p.up_now); };
    auto res = perform(req);
    ASSERT_TRUE(res) << res.error().message;
    // The server counts 300000 bytes itself, which shows that the body arrived whole in both
    // modes.
    EXPECT_EQ(res->body, "300000:uuu") << known_size;
    // Chunked framing counts as sent bytes too.
    EXPECT_GE(last_up, total) << known_size;
  }
}

TEST(HttpClient, ErrorTextsNameTheRequestWithoutItsSecrets) {
  int port;
  { RawHttpServer closed([](const RawRequest&, RawConnection&) {}); port = closed.port(); }
  // The same marker sits in the query and in a header, so one search of the message covers both.
  auto req = get("http://127.0.0.1:" + std::to_string(port) + "/events?token=s3cr3t-value#frag");
  req.headers = {{"Authorization", "Bearer hdr-s3cr3t"}};
  auto res = perform(req);
  ASSERT_FALSE(res);
  const auto& m = res.error().message;
  // Scheme, host, port and path stay, as they are what makes the message useful; the query is left
  // out.
  EXPECT_NE(m.find("GET http://127.0.0.1:" + std::to_string(port) + "/events"), std::string::npos) << m;
  EXPECT_EQ(m.find("s3cr3t"), std::string::npos) << m;
}

// ---- a Client: kept connections, and every rule of a single request still holding ----

std::shared_ptr<Client> make_client() {
  auto c = Client::create();
  // ASSERT works only in functions that return void, so a failure is recorded here and a null
  // pointer goes back.
  EXPECT_TRUE(c) << c.error();
  return c ? *c : nullptr;
}

TEST(HttpSharedClient, KeepsTheConnectionUnlessTheServerEndsIt) {
  struct Case {
    const char* name;
    bool server_closes;  // after each answer, without saying so in the answer
    int accepts;
  };
  // Three requests go out in each case: over one connection when it is kept, over three when the
  // server closes after each answer.
  for (auto tc : {Case{"kept", false, 1}, Case{"closed by the server", true, 3}}) {
    SCOPED_TRACE(tc.name);
    RawHttpServer server(
        [&](const RawRequest& req, RawConnection& c) {
          c.write(RawConnection::keep_alive_response(200, "n" + req.target));
          // The answer looked like one that keeps the connection, so the client learns of the
          // close only from the socket.
          if (tc.server_closes) c.close();
        },
        {.keep_alive = true});
    auto client = make_client();
    for (int i = 0; i < 3; ++i) {
      auto res = client->perform(get(server.url("/" + std::to_string(i))));
      ASSERT_TRUE(res) << i << ": " << res.error().message;
      EXPECT_EQ(res->body, "n/" + std::to_string(i));
      // Let the server's end of a closed connection reach the client before it picks one.
      if (tc.server_closes) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.accepts(), tc.accepts);
    // A fresh request outside the client never takes a kept connection.
    ASSERT_TRUE(perform(get(server.url("/single"))));
    // One more accept, for the single request: a kept connection, if there is one, stays with its
    // client.
    EXPECT_EQ(server.accepts(), tc.accepts + 1);
  }
}

TEST(HttpSharedClient, WithoutKeptConnectionsADroppedRequestIsNotSentAgain) {
  // The server would keep its connections, but takes "/drop" and closes without a word, as a crashing
  // service would: on a kept connection that looks like a stale one, and the request goes out again.
  RawHttpServer server(
      [](const RawRequest& req, RawConnection& c) {
        if (req.target == "/drop") {
          c.close();
          return;
        }
        c.write(RawConnection::keep_alive_response(200, "ok"));
      },
      {.keep_alive = true});
  // The one setting that matters here. With kept connections the POST could go out twice, and the
  // server might carry it out twice.
  auto made = Client::create({.keep_connections = false});
  ASSERT_TRUE(made) << made.error();
  auto client = *made;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client->perform(get(server.url("/ok"))));
  auto post = get(server.url("/drop"));
  post.method = "POST";
  auto dropped = client->perform(post);
  ASSERT_FALSE(dropped);
  // No status line came, so the caller cannot tell from the error whether the server acted on the
  // POST.
  EXPECT_FALSE(dropped.error().after_status());
  // Two plain requests and one POST; a repeat would make it four.
  EXPECT_EQ(server.requests().size(), 3u);  // the POST once
  // One connection for each request, which confirms that none was reused.
  EXPECT_EQ(server.accepts(), 3);
}

TEST(HttpSharedClient, AConnectionThatDiedWhileIdleIsReplaced) {
  // The server drops the connection without a word right after the answer: the next request must
  // not fail on the dead connection.
  RawHttpServer server(
      [](const RawRequest&, RawConnection& c) {
        c.write(RawConnection::keep_alive_response(200, "ok"));
        c.close();
      },
      {.keep_alive = true});
  auto client = make_client();
  // Repeated because timing decides: the close may be noticed before the next request picks a
  // connection, or only while it is being sent.
  for (int i = 0; i < 20; ++i) {
    auto req = get(server.url("/p"));
    req.method = "POST";
    req.body = "x=" + std::to_string(i);
    auto res = client->perform(req);
    ASSERT_TRUE(res) << i << ": " << res.error().message;
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 20u);
  // Each body arrived exactly once and in order, so replacing a connection neither lost a request
  // nor doubled one.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].body, "x=" + std::to_string(i));
}

TEST(HttpSharedClient, ResolvesNamesAndKeepsServingAfterwards) {
  // A name goes through the resolver (whose own sockets the client also watches), and "localhost" may
  // first try an address nobody listens on; neither may leave anything behind for the next requests.
  RawHttpServer server(
      [](const RawRequest& req, RawConnection& c) { c.write(RawConnection::keep_alive_response(200, req.target)); },
      {.keep_alive = true});
  auto client = make_client();
  const std::string by_name = "http://localhost:" + std::to_string(server.port());
  // By name, by address, then by name again: the later rounds would show anything left behind by
  // the earlier ones.
  for (const std::string& base : {by_name, server.url(""), by_name}) {
    auto res = client->perform(get(base + "/n"));
    ASSERT_TRUE(res) << base << ": " << res.error().message;
    EXPECT_EQ(res->body, "/n");
  }
}

TEST(HttpSharedClient, AKeptHandleCarriesNothingOfTheRequestBefore) {
  RawHttpServer target([](const RawRequest&, RawConnection& c) { c.write(RawConnection::response(200, "moved")); });
  RawHttpServer server(
      [&](const RawRequest& req, RawConnection& c) {
        if (req.target == "/r") {
          c.write("HTTP/1.1 302 Found\r\nLocation: " + target.url("/t") + "\r\nContent-Length: 0\r\n\r\n");
        } else {
          c.write(RawConnection::keep_alive_response(200, std::string(3000, 'b')));
        }
      },
      {.keep_alive = true});
  auto client = make_client();
  // Sets as much as it can, method, body, header, agent and redirects, so that the plain requests
  // after it would reveal whatever stayed on the handle.
  auto first = get(server.url("/r"));
  first.method = "PUT";
  first.body = "payload";
  first.headers = {{"X-Secret-Header", "1"}};
  first.user_agent = "First/1";
  first.follow_redirects = true;
  auto followed = client->perform(first);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "moved");

  auto plain = client->perform(get(server.url("/r")));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->status, 302);  // not followed this time

  auto capped = get(server.url("/big"));
  // Followed by the same request without a cap: the full 3000 bytes must come then, so the limit
  // has to be reset as well.
  capped.max_bytes = 100;
  auto refused = client->perform(capped);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::TooLarge);
  auto uncapped = client->perform(get(server.url("/big")));
  ASSERT_TRUE(uncapped) << uncapped.error().message;
  EXPECT_EQ(uncapped->body.size(), 3000u);

  auto seen = server.requests();
  // Two for /r and two for /big; the followed redirect is counted by the other server.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].header("X-Secret-Header"), "1");
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "GET") << i;
    EXPECT_FALSE(seen[i].header("X-Secret-Header")) << i;
    // The agent was set only on the first request, and the client adds none of its own, so the
    // header has to be gone altogether.
    EXPECT_FALSE(seen[i].header("User-Agent")) << i;
    EXPECT_TRUE(seen[i].body.empty()) << i;
  }
}

TEST(HttpSharedClient, KeepsEveryRuleOfASingleRequest) {
  RawHttpServer server(
      [](const RawRequest& req, RawConnection& c) {
        if (req.target == "/ftp") {
          c.write("HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
        } else if (req.target == "/slow") {
          c.sleep(30s);
          c.close();
        } else if (req.target == "/stream") {
          // No length is announced, so the body ends where the connection does, and the handler
          // has to close it itself on a server that otherwise keeps connections.
          c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
          for (int i = 0; i < 50 && c.write(std::string(5000, 'x')); ++i) {}
          c.close();
        } else {
          c.write(RawConnection::keep_alive_response(200, "ok"));
        }
      },
      {.keep_alive = true});
  auto client = make_client();
  ASSERT_TRUE(client->perform(get(server.url("/warm"))));  // a kept connection from here on

  // The failures from here on all run on one client, so a handle left in a bad state by one of
  // them would spoil the next or the final request.
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto res = client->perform(get(url));
    ASSERT_FALSE(res) << url;
    EXPECT_EQ(res.error().kind, ErrorKind::Protocol) << url;
  }
  auto to_ftp = get(server.url("/ftp"));
  to_ftp.follow_redirects = true;
  auto ftp = client->perform(to_ftp);
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().kind, ErrorKind::Protocol);

  auto slow = get(server.url("/slow"));
  slow.timeout = 500ms;
  auto timed = client->perform(slow);
  ASSERT_FALSE(timed);
  EXPECT_EQ(timed.error().kind, ErrorKind::Timeout) << timed.error().message;

  auto stream = get(server.url("/stream"));
  // The server offers up to 250,000 bytes, so the cap must act on what arrives, as no length gives
  // the size away beforehand.
  stream.max_bytes = 10000;
  auto capped = client->perform(stream);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, ErrorKind::TooLarge);

  auto cancelled = get(server.url("/slow"));
  // Longer than the 30 s the server waits, so an end within the bound below cannot come from this
  // limit.
  cancelled.timeout = 60s;
  cancelled.cancel = std::make_shared<std::atomic<bool>>(false);
  auto flag = cancelled.cancel;
  std::thread canceller([flag] {
    std::this_thread::sleep_for(200ms);
    flag->store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto stopped = client->perform(cancelled);
  // Waits for the thread before any ASSERT can leave the test.
  canceller.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, ErrorKind::Cancelled) << stopped.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // After all of that the client still serves.
  auto after = client->perform(get(server.url("/after")));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->body, "ok");
}

TEST(HttpSharedClient, ServesManyThreadsAtOnce) {
  RawHttpServer server(
      [](const RawRequest& req, RawConnection& c) { c.write(RawConnection::keep_alive_response(200, req.target)); },
      {.keep_alive = true});
  auto client = make_client();
  constexpr int kThreads = 6, kEach = 25;
  // The threads only count mistakes, and the test judges the sum once they have all been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and round make the path unique, and the server echoes it, so an answer handed to
        // the wrong caller is noticed.
        std::string path = "/" + std::to_string(t) + "-" + std::to_string(i);
        auto res = client->perform(get(server.url(path)));
        if (!res || res->body != path) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // 6 threads with 25 requests each make 150, none lost and none sent twice.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads * kEach));
  // Connections are kept and shared out again, not made per request.
  EXPECT_LE(server.accepts(), kThreads * 2);
}

// Client and address are taken by value so that they live in the coroutine itself; a reference
// could dangle once the caller has moved on. The promise is only pointed to and has to outlive the
// coroutine.
runtime::awaitable<void> send_and_drop_client(std::shared_ptr<Client> client, std::string url,
                                              std::promise<Result>* done) {
  // The request is prepared before the client is released, and awaited only after that.
  auto pending = client->send(get(std::move(url)));
  client.reset();  // the transfer must not need its caller to keep the client alive
  auto res = co_await std::move(pending);
  done->set_value(std::move(res));
}

TEST(HttpSharedClient, SendIsAwaitedFromTasks) {
  RawHttpServer server([](const RawRequest&, RawConnection& c) { c.write(RawConnection::keep_alive_response(200, "ok")); },
                       {.keep_alive = true});
  std::promise<Result> done;
  auto fut = done.get_future();
  // A test body cannot await, so the coroutine runs as a task and hands its result back through
  // the promise.
  runtime::spawn(send_and_drop_client(make_client(), server.url(), &done));
  ASSERT_EQ(fut.wait_for(30s), std::future_status::ready);
  auto res = fut.get();
  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(res->body, "ok");
}

// ---- answers taken at their head ----

// Heads followed by bodies that are slow, huge, endless or short; "/n<digits>" names the request.
void head_then_body(const RawRequest& req, RawConnection& c) {
  const std::string& t = req.target;
  if (t == "/slow") {
    // Three of ten bytes, then silence: a client that waits for the body would run into its time
    // limit.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    c.sleep(30s);
    c.close();
  } else if (t == "/huge") {
    c.write("HTTP/1.1 201 Created\r\nContent-Length: 1000000000\r\n\r\n");
    // Sends at most 1,000,000 of the 1,000,000,000 bytes announced, and stops as soon as the
    // client hangs up.
    for (int i = 0; i < 200 && c.write(std::string(5000, 'x')); ++i) {}
    c.close();
  } else if (t == "/endless") {
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // 1388 is hexadecimal for the 5000 bytes that follow. The closing chunk of size zero is never
    // sent, so this body has no proper end.
    for (int i = 0; i < 200 && c.write("1388\r\n" + std::string(5000, 'y') + "\r\n"); ++i) {}
    c.close();
  } else if (t == "/refused") {
    c.write("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Length: 10\r\n\r\n");
    c.sleep(30s);
    c.close();
  } else if (t == "/continue") {
    // An interim head and the final one in a single write: the client must pass over the 100 and
    // report the 204.
    c.write("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n");
  } else if (t == "/moved") {
    c.write("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
  } else {
    c.write(RawConnection::keep_alive_response(200, "short answer " + t));
  }
}

TEST(HttpHeadOnly, AnswersWithTheHeadHoweverTheBodyComes) {
  RawHttpServer server(head_then_body, {.keep_alive = true});
  auto client = make_client();
  struct Case {
    const char* path;
    long status;
  };
  const Case cases[] = {{"/slow", 200}, {"/huge", 201}, {"/endless", 200}, {"/refused", 503},
                        {"/continue", 204}, {"/moved", 302}, {"/n1", 200}};
  // The rules for a head are the same with and without a shared client, so each path runs both
  // ways.
  for (bool shared : {true, false}) {
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(tc.path) + (shared ? " shared client" : " single request"));
      auto req = get(server.url(tc.path));
      req.head_only = true;
      req.follow_redirects = true;  // not for an answer that is its head
      // Smaller than /huge announces and /endless sends; as no body is handed over, the cap must
      // not turn these answers into errors.
      req.max_bytes = 1000;
      // Far inside the server's 30 s wait: only an answer at the head gets through in time.
      req.timeout = 10s;
      auto res = shared ? client->perform(req) : perform(req);
      ASSERT_TRUE(res) << res.error().message;
      EXPECT_EQ(res->status, tc.status);
      EXPECT_TRUE(res->body.empty());
      if (std::string(tc.path) == "/refused") {
        EXPECT_EQ(res->header("Retry-After"), "5");
      }
    }
  }
}

TEST(HttpHeadOnly, AShortBodyIsReadPastAndTheConnectionKept) {
  RawHttpServer server(head_then_body, {.keep_alive = true});
  auto client = make_client();
  // Leaves redirects and the size cap at their defaults, so that only the handling of the body is
  // tested.
  auto head_only = [&](const std::string& path) {
    auto req = get(server.url(path));
    req.head_only = true;
    return client->perform(req);
  };
  for (int i = 0; i < 3; ++i) {
    auto res = head_only("/n" + std::to_string(i));
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
  }
  // The short bodies were read past in the background; the next request finds the connection.
  auto plain = client->perform(get(server.url("/n9")));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->body, "short answer /n9");
  // Four requests over one connection. Unread body bytes would otherwise be taken for the start of
  // the next answer, so reuse depends on reading past them.
  EXPECT_EQ(server.accepts(), 1);

  // A body too long to read past closes its connection; the client goes on with a fresh one.
  ASSERT_TRUE(head_only("/huge"));
  auto after = client->perform(get(server.url("/n10")));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_EQ(after->body, "short answer /n10");
}

TEST(HttpStatus, ReasonPhrases) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // A code without a known phrase still gives a text that starts with its number.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace brimo::http
