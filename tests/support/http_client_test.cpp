/*
 * Drives the HTTP client against servers on the loopback address, so that timeouts, redirects,
 * body caps and certificates are met over real sockets, and checks the multipart, charset and URL
 * helpers directly. A fixture registers routes, starts its server on a free port and builds
 * addresses from that port; a test sends a request and checks the answer, the error kind or what
 * the server recorded. Handlers run on server threads, so state they share with a test is guarded
 * by the fixture's mutex. Handlers that wait have to be released before the server is stopped,
 * because stopping waits for them.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/temp_dir.h"
#include "support/url.h"

namespace zoz::support {
namespace {

using namespace std::chrono_literals;

// A loopback server whose routes each test sets up.
template <class Server = httplib::Server>
class LocalServer {
 public:
  // The arguments go to the server's own constructor: none for the plain server, the certificate
  // and key paths for the TLS one.
  template <class... Args>
  explicit LocalServer(Args&&... args) : server_(std::forward<Args>(args)...) {}
  ~LocalServer() { stop(); }

  Server& operator*() { return server_; }
  Server* operator->() { return &server_; }

  // Binding comes before the thread starts, so the port is known here, and the loop at the end
  // waits until the server is listening. A test can therefore connect as soon as this returns.
  void start() {
    // Idle keep-alive connections would hold up stop() for the default 5 s.
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Does nothing when the server was never started or was stopped before, so a test may stop it
  // early and the destructor can still call this. The join matters: destroying a joinable
  // std::thread ends the process.
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  // The port is set by start(); an address built earlier would name port 0.
  std::string url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  Server server_;
  std::thread thread_;
  int port_ = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server->Get("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++hits;
      // The remote port is the client's end of the connection, so two requests over one connection
      // add a single entry.
      ports.insert(request.remote_port);
      // The answer repeats what arrived as agent|X-Probe|target. A header that was not sent leaves
      // its place empty.
      response.set_content(request.get_header_value("User-Agent") + "|" +
                               request.get_header_value("X-Probe") + "|" + request.target,
                           "text/plain");
    });
    server->Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++hits;
      response.set_content(request.get_header_value("Content-Type") + "|" + request.body,
                           "text/plain");
    });
    server->Post("/parts", [](const httplib::Request& request, httplib::Response& response) {
      // httplib's own multipart reader, so the body is checked by a parser
      // other than ours.
      std::string out = request.is_multipart_form_data() ? "multipart" : "plain";
      for (const auto& [name, part] : request.files) out += "|" + name + "=" + part.content;
      response.set_content(out, "text/plain");
    });
    server->Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      // Longer than the 150 ms limits set against this route, yet far below the fixture client's 5
      // s.
      std::this_thread::sleep_for(600ms);
      response.set_content("late", "text/plain");
    });
    // Answers only once the test lets it (or, so that a failing test still
    // ends, after 20 s).
    server->Get("/held", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex);
      held_arrived = true;
      held_changed.notify_all();
      // Waiting gives up the mutex, so the test can set the flags and read them while this answer
      // is held.
      held_changed.wait_for(lock, 20s, [this] { return held_released; });
      held_answered = true;
      response.set_content("late", "text/plain");
    });
    server->Get("/bytes", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("0123456789abcdefghij", "application/octet-stream");
    });
    server->Get("/big", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    server->Get("/broken", [](const httplib::Request&, httplib::Response& response) {
      // Announces 100 bytes, writes 10 and then reports failure, so the connection closes with 90
      // bytes missing.
      response.set_content_provider(100, "text/plain",
                                    [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write("0123456789", 10);
                                      return false;
                                    });
    });
    server->Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/passwd");
    });
    server->Get("/to-echo", [this](const httplib::Request&, httplib::Response& response) {
      // The address is built when the request comes in, not when the route is registered, because
      // the port is unknown before start().
      response.set_redirect(server.url("/echo?moved=1"));
    });
    server.start();
  }

  void release_held() {
    {
      std::lock_guard lock(mutex);
      // Changed under the mutex so that the handler cannot miss the wake-up between testing the
      // flag and going to sleep.
      held_released = true;
    }
    held_changed.notify_all();
  }
  // A held answer goes before the members it waits on.
  void TearDown() override {
    // Has to precede stop(), which would otherwise wait for a held handler for up to 20 s. The
    // server is declared first and so destroyed last; stopping it here ends its handlers while the
    // mutex and the flags still exist.
    release_held();
    server.stop();
  }

  LocalServer<> server;
  // The three values are the default User-Agent, the limit on a whole request and the certificate
  // file to trust, here none.
  HttpClient client{{"zoz-test-agent", 5s, {}}};
  std::mutex mutex;
  std::condition_variable held_changed;
  bool held_arrived = false;
  bool held_released = false;
  bool held_answered = false;
  int hits = 0;
  std::set<int> ports;
};

TEST_F(HttpClientTest, SendsHeadersQueryAndTheClientsUserAgent) {
  // The new pair goes behind the existing query and before the fragment. A space becomes + and the
  // ampersand %26, so the value cannot start another pair. The fragment stays in the address but
  // is absent from the target the server reports below.
  auto url = append_query_pairs(server.url("/echo?a=1#part"), {{"q", "雨 & 雪"}});
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, server.url("/echo?a=1&q=%E9%9B%A8+%26+%E9%9B%AA#part"));
  auto answer = client.send(HttpRequest::get(*url).with_header("X-Probe", "yes"));
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "zoz-test-agent|yes|/echo?a=1&q=%E9%9B%A8+%26+%E9%9B%AA");
  ASSERT_NE(answer->header("content-type"), nullptr);
  EXPECT_EQ(*answer->header("CONTENT-TYPE"), "text/plain");

  // A User-Agent set on the request replaces the client's default instead of being sent beside it.
  auto own_agent =
      client.send(HttpRequest::get(server.url("/echo")).with_header("User-Agent", "mine"));
  ASSERT_TRUE(own_agent);
  EXPECT_EQ(own_agent->body.substr(0, 5), "mine|");
}

TEST_F(HttpClientTest, PostsAFormEncodedBody) {
  // In form encoding a bare + means a space, so the plus in the token has to travel as %2B while
  // the space in "1 2" becomes +.
  auto answer = client.send(
      HttpRequest::post_form(server.url("/echo"), {{"refresh_token", "a+b/c=="}, {"x", "1 2"}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "application/x-www-form-urlencoded|refresh_token=a%2Bb%2Fc%3D%3D&x=1+2");
}

TEST_F(HttpClientTest, PostsMultipartTextFieldsThatAnotherParserReads) {
  // A value holding CR LF, a dashed line like a boundary and a quote; a
  // name holding a quote cannot close its header.
  auto answer = client.send(HttpRequest::post_multipart(
      server.url("/parts"), {{"file_id", "12&share_id=1"},
                             {"file_name", "第一行\r\n------zozForm\r\n\"x\".mkv"},
                             {"a\"b", ""}}));
  ASSERT_TRUE(answer) << answer.error().detail;
  // httplib files are a map by name: a%22b, file_id, file_name.
  EXPECT_EQ(answer->body,
            "multipart|a%22b=|file_id=12&share_id=1|file_name=第一行\r\n------zozForm\r\n\"x\".mkv");
}

TEST(ContentTypeCharsetTest, ReadsTheParameterLowerCasedWithoutQuotes) {
  struct Case {
    const char* header;
    const char* charset;
  };
  // A missing parameter, an empty one and an empty pair of quotes all give "", so a caller has one
  // case to test for an undeclared charset. Quotes, surrounding spaces and later parameters are
  // not part of the result.
  const Case cases[] = {
      {"text/plain; charset=GBK", "gbk"},
      {"application/json;charset=UTF-8", "utf-8"},
      {"text/html; CHARSET=\"Big5\"; boundary=x", "big5"},
      {"text/plain; charset= gb18030 ", "gb18030"},
      {"text/plain", ""},
      {"", ""},
      {"text/plain; charset=", ""},
      {"text/plain; charset=\"\"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zoz::support::content_type_charset(c.header), c.charset) << c.header;
  }
}

TEST(MultipartTest, EncodesFieldsInOrderWithTheGivenBoundary) {
  // With a fixed boundary the whole body can be compared: each field opens with --XyZ, a blank
  // line parts its header from its value, and --XyZ-- closes the form. A form without fields is
  // the closing line alone.
  auto form = encode_multipart_form({{"file_id", "7"}, {"file_name", "a b.mkv"}}, "XyZ");
  EXPECT_EQ(form.content_type, "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(form.body,
            "--XyZ\r\nContent-Disposition: form-data; name=\"file_id\"\r\n\r\n7\r\n"
            "--XyZ\r\nContent-Disposition: form-data; name=\"file_name\"\r\n\r\na b.mkv\r\n"
            "--XyZ--\r\n");
  EXPECT_EQ(encode_multipart_form({}, "B").body, "--B--\r\n");
  // A random boundary never occurs in a value, and two bodies differ in it.
  auto first = encode_multipart_form({{"v", "x"}});
  auto second = encode_multipart_form({{"v", "x"}});
  EXPECT_NE(first.content_type, second.content_type);
}

TEST_F(HttpClientTest, AQueryJoinsTheAddressAndABadAddressFailsToSend) {
  auto answer = client.send(HttpRequest::get(server.url("/echo"), {{"cid", "a&b=c]"}, {"x", ""}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "zoz-test-agent||/echo?cid=a%26b%3Dc%5D&x=");
  // Building a request from a bad address does not fail by itself even with a query to append; the
  // error comes out of send(), so callers have one place to check.
  auto bad = client.send(HttpRequest::get("no address", {{"k", "v"}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, HttpErrorKind::invalid_request);
}

TEST_F(HttpClientTest, StreamsARequestBodyThatCannotBeCopied) {
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/echo");
  request.headers.push_back({"Content-Type", "text/plain"});
  std::string pending = std::string(100000, 'z');
  // Fills at most size bytes and drops them from pending, so the data can be read once only. The
  // return value of 0, reached when pending is empty, ends the body.
  request.body_source = [&pending](char* buffer, std::size_t size) {
    std::size_t n = std::min(size, pending.size());
    std::copy_n(pending.data(), n, buffer);
    pending.erase(0, n);
    return n;
  };
  // A source that is used up by reading cannot be handed to a second request.
  EXPECT_FALSE(request.can_copy());
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->body, "text/plain|" + std::string(100000, 'z'));
}

TEST_F(HttpClientTest, ATimeOutIsToldApartFromARefusedConnection) {
  auto late = client.send(HttpRequest::get(server.url("/slow")).with_timeout(150ms));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, HttpErrorKind::timeout);
  EXPECT_TRUE(late.error().is_timeout());

  // The same limit given as the client's default instead of on the request: it applies when the
  // request names none.
  HttpClient quick({"", 150ms, {}});
  EXPECT_EQ(quick.send(HttpRequest::get(server.url("/slow"))).error().kind, HttpErrorKind::timeout);

  // Starting and stopping a server yields a port that was just free, so nothing listens there and
  // the connection is refused at once instead of timing out.
  LocalServer<> closed;
  closed.start();
  std::string gone = closed.url("/echo");
  closed.stop();
  auto refused = client.send(HttpRequest::get(gone));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::connect);
}

TEST_F(HttpClientTest, ReadsAByteRange) {
  HttpRequest request = HttpRequest::get(server.url("/bytes"));
  // Both ends are inclusive: 5 to 9 of the twenty bytes is the five bytes "56789". Without an end
  // the range runs to the last byte, so 15 gives "fghij".
  request.range = ByteRange{5, 9};
  auto answer = client.send(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 206);
  EXPECT_EQ(answer->body, "56789");
  request.range = ByteRange{15, std::nullopt};
  EXPECT_EQ(client.send(request)->body, "fghij");
}

TEST_F(HttpClientTest, StreamsTheBodyAndStopsAtItsCap) {
  std::size_t received = 0;
  int pieces = 0;
  auto streamed =
      client.send_streaming(HttpRequest::get(server.url("/big")), [&](std::string_view piece) {
        received += piece.size();
        ++pieces;
        return true;
      });
  ASSERT_TRUE(streamed);
  EXPECT_EQ(received, 1u << 20);
  EXPECT_GT(pieces, 1);
  // The pieces went to the receiver, so the answer keeps no second copy of the body.
  EXPECT_TRUE(streamed->body.empty());

  HttpRequest capped = HttpRequest::get(server.url("/big"));
  capped.max_body_bytes = 64 * 1024;
  auto answer = client.send(capped);
  ASSERT_TRUE(answer);
  // Passing the cap is not a failed call: the status had arrived, so the answer is returned with
  // the error beside it. A receiver that returns false, as below, makes the call itself fail as
  // cancelled.
  ASSERT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body_error->kind, HttpErrorKind::too_large);
  EXPECT_LE(answer->body.size(), 64u * 1024);

  auto stopped = client.send_streaming(HttpRequest::get(server.url("/big")),
                                       [](std::string_view) { return false; });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, HttpErrorKind::cancelled);
}

TEST_F(HttpClientTest, ABodyAnnouncedAboveTheCapIsNotRead) {
  // Content-Length 1 MiB against a cap one byte smaller: refused after the
  // status, before any of the body; a body of exactly the cap is read.
  HttpRequest capped = HttpRequest::get(server.url("/big"));
  // The body is 1048576 bytes and the cap 1048575, so the announced length alone decides. The
  // empty body checked below tells this case from a cap that was reached while counting.
  capped.max_body_bytes = (1u << 20) - 1;
  auto answer = client.send(capped);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  ASSERT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body_error->kind, HttpErrorKind::too_large);
  EXPECT_TRUE(answer->body.empty());
  capped.max_body_bytes = 1u << 20;
  auto whole = client.send(capped);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->body_error);
  EXPECT_EQ(whole->body.size(), 1u << 20);
}

TEST_F(HttpClientTest, ABodyCutShortIsABodyErrorAfterTheStatus) {
  auto answer = client.send(HttpRequest::get(server.url("/broken")));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // A caller that tests only the answer and its status would take the ten bytes for the whole
  // body; body_error is what marks it as incomplete.
  ASSERT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body_error->kind, HttpErrorKind::transfer);
}

TEST_F(HttpClientTest, FetchesOnlyHttpAndHttpsAlsoOnRedirects) {
  auto followed = client.send(HttpRequest::get(server.url("/to-echo")));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 200);
  EXPECT_NE(followed->effective_url.find("/echo?moved=1"), std::string::npos);

  // The first address is plain http, so only a check on each redirect target can refuse this one.
  // It fails with the same kind as the addresses below, which are refused directly.
  auto to_file = client.send(HttpRequest::get(server.url("/to-file")));
  ASSERT_FALSE(to_file);
  EXPECT_EQ(to_file.error().kind, HttpErrorKind::invalid_request);

  for (const char* address :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://a/", "not a url", ""}) {
    auto refused = client.send(HttpRequest::get(address));
    ASSERT_FALSE(refused) << address;
    EXPECT_EQ(refused.error().kind, HttpErrorKind::invalid_request) << address;
  }
}

TEST_F(HttpClientTest, RefusesAHeaderThatWouldSplitIntoTwoLines) {
  // CR LF in a value would end the header line and begin a second one. A space in the name, an
  // empty name and a NUL byte in the value are refused as well.
  for (auto header : {HttpHeader{"X-Probe", "a\r\nInjected: yes"}, HttpHeader{"X Bad", "v"},
                      HttpHeader{"", "v"}, HttpHeader{"X-Probe", std::string("a\0b", 3)}}) {
    auto refused =
        client.send(HttpRequest::get(server.url("/echo")).with_header(header.name, header.value));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::invalid_request);
  }
  HttpRequest broken = HttpRequest::get(server.url("/echo"));
  // An error noted while the request was built travels with it: the address here is good, yet
  // send() fails.
  broken.build_error = "the address did not parse";
  EXPECT_FALSE(broken.can_copy());
  EXPECT_EQ(client.send(broken).error().kind, HttpErrorKind::invalid_request);
  std::lock_guard lock(mutex);
  // No hit means that each of these requests was refused before anything reached the server.
  EXPECT_EQ(hits, 0);
}

TEST_F(HttpClientTest, ACancelFlagStopsARequestInFlight) {
  // The flag is set once the server holds the request, which it answers
  // only after the call has returned: the call can end only by the flag (a
  // client that ignored it would wait out its 5 s timeout).
  HttpRequest request = HttpRequest::get(server.url("/held"));
  request.cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([this, flag = request.cancel] {
    std::unique_lock lock(mutex);
    // Also wakes on held_released, which the test sets before it joins this thread. The join
    // therefore ends even when the request never reached the server.
    held_changed.wait(lock, [this] { return held_arrived || held_released; });
    flag->store(true);
  });
  auto answer = client.send(request);
  // Read under the lock and before release_held(), because the release lets the handler answer and
  // would set the flag in any case.
  bool answered_before = [this] {
    std::lock_guard lock(mutex);
    return held_answered;
  }();
  release_held();
  // Joined before the assertions: one that fails returns from the test, and the thread must not
  // still be running then.
  canceller.join();
  EXPECT_FALSE(answered_before) << "the server answered before the call returned";
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrorKind::cancelled) << answer.error().detail;
}

TEST_F(HttpClientTest, ClientsShareOneConnectionPool) {
  HttpClient other({"other", 5s, {}});
  ASSERT_TRUE(client.send(HttpRequest::get(server.url("/echo"))));
  ASSERT_TRUE(other.send(HttpRequest::get(server.url("/echo"))));
  ASSERT_TRUE(client.send(HttpRequest::get(server.url("/echo"))));
  std::lock_guard lock(mutex);
  EXPECT_EQ(hits, 3);
  // Three requests from two clients, with one client port seen by the server, mean one connection
  // carried all of them.
  EXPECT_EQ(ports.size(), 1u) << "each request opened a connection of its own";
}

// Redirect chains between two loopback ports: credentials stay with their
// origin, methods follow the redirect's kind, chains are bounded.
class HttpRedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server closes each connection after one answer, so each hop of a chain has to open a new
    // one.
    for (auto* server : {&first, &second}) {
      (*server)->set_keep_alive_max_count(1);
      auto echo = [](const httplib::Request& request, httplib::Response& response) {
        // Five fields: method, Api-Key, Authorization, X-Plain and body. A header that was dropped
        // on the way shows as an empty field, as in "GET|||p|".
        response.set_content(request.method + "|" + request.get_header_value("Api-Key") + "|" +
                                 request.get_header_value("Authorization") + "|" +
                                 request.get_header_value("X-Plain") + "|" + request.body,
                             "text/plain");
      };
      (*server)->Get("/echo", echo);
      (*server)->Post("/echo", echo);
      // /go?status=S&to=URL answers S with Location URL.
      auto go = [](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.get_param_value("status"));
        response.set_header("Location", request.get_param_value("to"));
      };
      (*server)->Get("/go", go);
      (*server)->Post("/go", go);
      (*server)->Get(R"(/hop/(\d+))", [server](const httplib::Request& request,
                                              httplib::Response& response) {
        int left = std::stoi(request.matches[1]);
        if (left == 0) {
          response.set_content("landed", "text/plain");
        } else {
          // Counts down to zero, so /hop/N takes exactly N redirects to land. The Location is
          // relative and has to be resolved against the current address.
          response.set_redirect("/hop/" + std::to_string(left - 1));
        }
      });
    }
    first.start();
    second.start();
  }

  // An address of `from` that redirects with `status` to `to`.
  static std::string via(const LocalServer<>& from, int status, const std::string& to) {
    // The target is encoded because it may hold ? and & of its own. Calls can be nested: each
    // server decodes one layer and redirects to what was inside.
    return from.url("/go?status=" + std::to_string(status) + "&to=" + form_urlencode(to));
  }

  // Carries three kinds of header: one marked as bound to its origin, Authorization, which has to
  // be withheld without such a mark, and a plain one that goes along to any origin.
  HttpRequest credentialled(std::string url, std::string method = "GET") {
    HttpRequest request = std::move(HttpRequest::get(std::move(url))
                                        .with_origin_bound_header("Api-Key", "k-123")
                                        .with_header("Authorization", "Bearer t-456")
                                        .with_header("X-Plain", "p"));
    request.method = std::move(method);
    return request;
  }

  LocalServer<> first;
  LocalServer<> second;
  HttpClient client{{"zoz-test-agent", 5s, {}}};
};

TEST_F(HttpRedirectTest, CredentialsGoOnlyToTheFirstSchemeHostAndPort) {
  struct Case {
    const char* what;
    std::string url;
    std::string expected;
  };
  std::string same_port = via(first, 302, first.url("/echo"));
  std::string other_port = via(first, 307, second.url("/echo"));
  // Leaves for the second port, then comes back to the first.
  std::string round_trip = via(first, 302, via(second, 302, first.url("/echo")));
  std::string other_host = via(first, 302, "http://localhost:" +
                                               first.url("/echo").substr(17));
  // Credentials once dropped stay dropped: the round trip ends at the first port, yet arrives
  // without them. The plain header survives in each case.
  std::vector<Case> cases = {
      {"no redirect", first.url("/echo"), "GET|k-123|Bearer t-456|p|"},
      {"same origin", same_port, "GET|k-123|Bearer t-456|p|"},
      {"another port", other_port, "GET|||p|"},
      {"away and back", round_trip, "GET|||p|"},
      {"another host name", other_host, "GET|||p|"},
  };
  for (const auto& c : cases) {
    auto answer = client.send(credentialled(c.url));
    ASSERT_TRUE(answer) << c.what << ": " << answer.error().detail;
    EXPECT_EQ(answer->status, 200) << c.what;
    EXPECT_EQ(answer->body, c.expected) << c.what;
  }
}

TEST_F(HttpRedirectTest, MethodsAndBodiesFollowTheRedirectsKind) {
  struct Case {
    int status;
    std::string expected;
  };
  // 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat method and
  // body unchanged. The three empty fields are the headers this request does not set.
  for (const auto& c : std::vector<Case>{{301, "GET||||"},
                                         {302, "GET||||"},
                                         {303, "GET||||"},
                                         {307, "POST||||{\"file_id\":7}"},
                                         {308, "POST||||{\"file_id\":7}"}}) {
    HttpRequest request;
    request.method = "POST";
    request.url = via(first, c.status, second.url("/echo"));
    request.body = "{\"file_id\":7}";
    request.headers.push_back({"Content-Type", "application/json"});
    auto answer = client.send(request);
    ASSERT_TRUE(answer) << c.status << ": " << answer.error().detail;
    EXPECT_EQ(answer->body, c.expected) << c.status;
  }
  // A streamed body cannot be sent a second time.
  HttpRequest streamed;
  streamed.method = "POST";
  streamed.url = via(first, 307, second.url("/echo"));
  bool sent = false;
  // Gives one byte, then 0 for the end. The first server has used it up by the time its 307 asks
  // for the same body again, so the call fails instead of sending an empty one.
  streamed.body_source = [&sent](char* buffer, std::size_t) -> std::size_t {
    if (sent) return 0;
    sent = true;
    buffer[0] = 'x';
    return 1;
  };
  auto refused = client.send(streamed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::transfer);
}

TEST_F(HttpRedirectTest, AtMostTenRedirectsInARow) {
  // Exactly ten redirects, the last one allowed, lead to /hop/0. Starting at 11 needs one more and
  // fails, although a landing page exists.
  auto ten = client.send(HttpRequest::get(first.url("/hop/10")));
  ASSERT_TRUE(ten) << ten.error().detail;
  EXPECT_EQ(ten->body, "landed");
  EXPECT_EQ(ten->effective_url, first.url("/hop/0"));
  auto eleven = client.send(HttpRequest::get(first.url("/hop/11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, HttpErrorKind::transfer);

  // Not following: the redirect itself is the answer.
  HttpRequest stay = HttpRequest::get(first.url("/hop/1"));
  // The 302 comes back as a normal answer with its Location, which the caller can then act on.
  stay.follow_redirects = false;
  auto answer = client.send(stay);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  ASSERT_NE(answer->header("Location"), nullptr);
}

// The head of an answer before its body, with its declared length.
TEST_F(HttpClientTest, TheHeadIsSeenBeforeTheBody) {
  server->Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](std::size_t, httplib::DataSink& sink) {
                                            // A chunked answer carries no Content-Length, so its
                                            // declared length has to be empty and not 0 or 3.
                                            sink.write("abc", 3);
                                            sink.done();
                                            return true;
                                          });
  });
  struct Case {
    std::string path;
    std::optional<std::uint64_t> declared;
    std::size_t body;
  };
  for (const auto& c : std::vector<Case>{{"/big", 1u << 20, 1u << 20},
                                         {"/chunked", std::nullopt, 3},
                                         {"/to-echo", std::nullopt, 0}}) {
    std::vector<std::string> order;
    // A value that no case expects, so a head callback that never ran cannot pass for one that saw
    // no length.
    std::optional<std::uint64_t> declared = 99;
    std::size_t received = 0;
    auto answer = client.send_streaming(
        HttpRequest::get(server.url(c.path)),
        [&](std::string_view piece) {
          // The body may come in any number of pieces; consecutive ones are noted once so that the
          // order can be compared exactly.
          if (order.empty() || order.back() != "body") order.push_back("body");
          received += piece.size();
          return true;
        },
        [&](const HttpResponse& head) {
          order.push_back("head " + std::to_string(head.status));
          declared = head.declared_length;
          return true;
        });
    ASSERT_TRUE(answer) << c.path;
    if (c.path == "/to-echo") {
      // The redirect is followed; the head seen is that of the final answer.
      EXPECT_EQ(order.front(), "head 200");
      EXPECT_FALSE(declared) << "a text answer may be compressed";
      continue;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"head 200", "body"})) << c.path;
    EXPECT_EQ(declared, c.declared) << c.path;
    EXPECT_EQ(received, c.body) << c.path;
    EXPECT_EQ(answer->declared_length, c.declared) << c.path;
  }
  bool body_seen = false;
  // Returning false for the head ends the call as cancelled before the receiver sees a byte, which
  // lets a caller turn down an answer by its status or length.
  auto refused = client.send_streaming(
      HttpRequest::get(server.url("/big")),
      [&](std::string_view) {
        body_seen = true;
        return true;
      },
      [](const HttpResponse&) { return false; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::cancelled);
  EXPECT_FALSE(body_seen);
}

// A server that answers only part of its body, or nothing, and then waits
// until the test ends.
class StallingServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server->Get("/stall-before", [this](const httplib::Request&, httplib::Response& response) {
      wait_for_release();
      response.set_content("late", "text/plain");
    });
    server->Get("/stall-after", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call sends 10 of the 1000 announced bytes. The
                                      // next one starts at offset 10 and waits, so the client has
                                      // a status and part of a body when the silence begins.
                                      if (offset == 0) return sink.write("0123456789", 10);
                                      wait_for_release();
                                      return false;
                                    });
    });
    server->Get("/slow-trickle", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            // Three pieces of two bytes at offsets 0, 2 and 4, each after 300 ms, make "ababab" in
            // about 0.9 s.
            if (offset >= 6) {
              sink.done();
              return true;
            }
            std::this_thread::sleep_for(300ms);
            return sink.write("ab", 2);
          });
    });
    server.start();
  }
  void TearDown() override {
    {
      // The flag is set and the waiters are woken before stop(), which waits for the handlers
      // still running.
      std::lock_guard lock(mutex);
      released = true;
    }
    wake.notify_all();
    server.stop();
  }
  void wait_for_release() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, 20s, [this] { return released; });
  }

  LocalServer<> server;
  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
};

TEST_F(StallingServerTest, TheLowSpeedLimitEndsAStallWithoutATotalLimit) {
  // No limit on the whole request and none of its own for connecting; only a transfer below one
  // byte a second for one second is ended.
  HttpClient unlimited({"", kNoTimeLimit, {}, std::nullopt, LowSpeedLimit{1, 1s}});
  auto started = std::chrono::steady_clock::now();
  // Nothing had arrived, so the stall fails the call. The second route stalls after its status,
  // and the same timeout is then found in body_error beside the ten bytes received.
  auto before = unlimited.send(HttpRequest::get(server.url("/stall-before")));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind, HttpErrorKind::timeout);

  auto after = unlimited.send(HttpRequest::get(server.url("/stall-after")));
  ASSERT_TRUE(after) << "the status arrived";
  EXPECT_EQ(after->status, 200);
  EXPECT_EQ(after->declared_length, 1000u);
  ASSERT_TRUE(after->body_error);
  EXPECT_EQ(after->body_error->kind, HttpErrorKind::timeout);
  EXPECT_EQ(after->body, "0123456789");
  // Both ended by the one-second window, not by the stall's own end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  // A slow but steady body outlasts a total limit it is not subject to.
  HttpRequest steady = HttpRequest::get(server.url("/slow-trickle"));
  // The request's own setting overrides the client's: the body takes about 0.9 s and would not fit
  // into the 100 ms below.
  steady.timeout = kNoTimeLimit;
  HttpClient strict({"", 100ms, {}});
  auto trickled = strict.send(steady);
  ASSERT_TRUE(trickled) << trickled.error().detail;
  EXPECT_EQ(trickled->body, "ababab");
  // The head is sent before the first 300 ms pause, so the 100 ms limit strikes during the body
  // and the call still returns an answer.
  auto limited = strict.send(HttpRequest::get(server.url("/slow-trickle")));
  ASSERT_TRUE(limited) << "the status arrives before the limit";
  ASSERT_TRUE(limited->body_error);
  EXPECT_EQ(limited->body_error->kind, HttpErrorKind::timeout);
}

// Answers that would hold a request for ever: a redirect whose body never
// ends, an answer that trickles a byte at a time (fast enough for any
// stall limit), a redirect with a large body. The trickles stop when the
// test ends, or after 20 s, so that a client that waits them out ends too.
class HostileAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes a byte about every 50 ms, some twenty a second. The wait returns true only on
    // release, which ends the body in the regular way.
    auto trickle = [this](std::size_t, httplib::DataSink& sink) {
      const auto until = std::chrono::steady_clock::now() + 20s;
      std::unique_lock lock(mutex);
      while (!wake.wait_for(lock, 50ms, [this] { return released; }) &&
             std::chrono::steady_clock::now() < until) {
        // A write can block on a slow client, and TearDown needs this mutex to set the flag, so it
        // is not held while writing.
        lock.unlock();
        if (!sink.write("x", 1)) return false;
        lock.lock();
      }
      sink.done();
      return true;
    };
    server->Get("/redirect-forever",
                [trickle](const httplib::Request&, httplib::Response& response) {
                  response.status = 302;
                  response.set_header("Location", "/landed");
                  response.set_chunked_content_provider("text/plain", trickle);
                });
    server->Get("/trickle", [trickle](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain", trickle);
    });
    // A redirect whose body comes fast and never ends (until the test
    // ends, or 20 s have passed).
    server->Get("/redirect-flood", [this](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "/landed");
      response.set_chunked_content_provider(
          "text/plain", [this](std::size_t, httplib::DataSink& sink) {
            const auto until = std::chrono::steady_clock::now() + 20s;
            // 64 KiB at a time with no pause passes any cap quickly. The body is chunked and
            // announces no length, so a client can only find out by counting.
            const std::string piece(64 * 1024, 'f');
            std::unique_lock lock(mutex);
            while (!released && std::chrono::steady_clock::now() < until) {
              lock.unlock();
              if (!sink.write(piece.data(), piece.size())) return false;
              lock.lock();
            }
            sink.done();
            return true;
          });
    });
    // A redirect that announces a body of 2 MiB.
    server->Get("/long-redirect", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "/landed");
      response.set_content(std::string(2 << 20, 'r'), "text/plain");
    });
    server->Get("/big-redirect", [](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "/landed");
      response.set_content(std::string(64 * 1024, 'r'), "text/plain");
    });
    server->Get("/landed", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("landed", "text/plain");
    });
    server.start();
  }
  void TearDown() override {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    wake.notify_all();
    server.stop();
  }

  LocalServer<> server;
  std::mutex mutex;
  std::condition_variable wake;
  bool released = false;
};

// A redirect's body counts against the cap like any other.
TEST_F(HostileAnswerTest, ARedirectsBodyIsCountedAndCapped) {
  HttpClient client({"", 10s, {}});
  HttpRequest request = HttpRequest::get(server.url("/big-redirect"));
  request.max_body_bytes = 1000;
  auto capped = client.send(request);
  // The redirect's body is 65536 bytes against a cap of 1000. The call fails outright, unlike a
  // final answer over its cap, because there is no final answer to return.
  ASSERT_FALSE(capped) << "followed to " << capped->effective_url;
  EXPECT_EQ(capped.error().kind, HttpErrorKind::too_large);
  request.max_body_bytes = 1 << 20;
  auto followed = client.send(request);
  ASSERT_TRUE(followed) << followed.error().detail;
  EXPECT_EQ(followed->body, "landed");
}

// A request whose receiver caps the body itself sets no cap of its own
// (here: none at all); the client still caps the redirect's body, which no
// receiver sees, at kMaxRedirectBodyBytes, announced or counted.
TEST_F(HostileAnswerTest, ARedirectsBodyIsCappedWhateverTheRequestsCap) {
  HttpClientOptions options;
  options.timeout = kNoTimeLimit;
  HttpClient client(options);
  // The two paths reach the cap in different ways: the flood has to be counted as it comes, while
  // the long redirect announces its 2 MiB.
  for (const char* path : {"/redirect-flood", "/long-redirect"}) {
    HttpRequest request = HttpRequest::get(server.url(path));
    request.max_body_bytes = UINT64_MAX;
    std::uint64_t seen = 0;
    const auto started = std::chrono::steady_clock::now();
    auto answer = client.send_streaming(request, [&](std::string_view piece) {
      seen += piece.size();
      return true;
    });
    ASSERT_FALSE(answer) << path << ": followed to " << answer->effective_url;
    EXPECT_EQ(answer.error().kind, HttpErrorKind::too_large) << path;
    // The receiver is given the final answer's body only, so it could not have stopped this one by
    // itself.
    EXPECT_EQ(seen, 0u) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << path;
  }
  // A redirect of a line or a page still leads on.
  HttpRequest request = HttpRequest::get(server.url("/big-redirect"));
  // This redirect's 64 KiB lie below the client's own cap, so the missing limit on the request
  // does not matter and the redirect is followed.
  request.max_body_bytes = UINT64_MAX;
  auto followed = client.send(request);
  ASSERT_TRUE(followed) << followed.error().detail;
  EXPECT_EQ(followed->body, "landed");
}

// Twenty bytes a second keep a one-byte-a-second stall limit content for
// ever (here: an hour); the rate floor ends such an answer soon after its
// grace, a redirect's body as well as a final one's.
TEST_F(HostileAnswerTest, ATrickleEndsByTheRateFloorHoweverLongTheStallWindow) {
  HttpClientOptions options;
  options.timeout = kNoTimeLimit;
  options.low_speed = LowSpeedLimit{1, 3600s};
  // Asks for 1000 bytes a second once one second of grace is over. The trickle brings about
  // twenty, which passes the low-speed limit but not this one.
  options.rate_floor = RateFloor{1000, 1s};
  HttpClient client(options);
  const auto started = std::chrono::steady_clock::now();
  auto redirect = client.send(HttpRequest::get(server.url("/redirect-forever")));
  // The slow body belongs to a redirect, so no final answer exists and the call fails. The plain
  // trickle below has delivered its status and reports the same timeout in body_error.
  ASSERT_FALSE(redirect) << "answered " << redirect->status << " from " << redirect->effective_url;
  EXPECT_EQ(redirect.error().kind, HttpErrorKind::timeout);
  auto trickle = client.send(HttpRequest::get(server.url("/trickle")));
  ASSERT_TRUE(trickle) << "the status arrived";
  ASSERT_TRUE(trickle->body_error);
  EXPECT_EQ(trickle->body_error->kind, HttpErrorKind::timeout);
  // Both well before the trickles' own end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  // An answer that comes as answers do is untouched by the floor.
  auto landed = client.send(HttpRequest::get(server.url("/landed")));
  ASSERT_TRUE(landed) << landed.error().detail;
  EXPECT_EQ(landed->body, "landed");
  EXPECT_FALSE(landed->body_error);
}

TEST(HttpConnectTest, AConnectTimeOutEndsAConnectionThatIsNeverAccepted) {
  // A listening socket whose accept queue is full: further connection
  // attempts get no answer at all, as from a host that drops them.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address asks the system for a free one; getsockname() then writes the
  // chosen port back into the same structure.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because these connections are meant to fill the queue: once it is full, a
    // blocking connect() would hold the test itself.
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }
  // Gives the fillers time to take their places before the client tries.
  std::this_thread::sleep_for(50ms);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

  // Only connecting is limited, to 300 ms. The whole request has no limit, so a timeout here can
  // come from the connect limit alone.
  HttpClient client({"", kNoTimeLimit, {}, 300ms, std::nullopt});
  auto started = std::chrono::steady_clock::now();
  auto answer = client.send(HttpRequest::get(url));
  auto took = std::chrono::steady_clock::now() - started;
  // Closed before the assertions, so that a failing one does not leave the descriptors open.
  for (int filler : fillers) ::close(filler);
  ::close(listener);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpErrorKind::timeout);
  EXPECT_LT(took, 10s);
}

TEST(HttpsClientTest, VerifiesTheServersCertificate) {
  testing::TempDir dir;
  std::string cert = (dir.path() / "cert.pem").string();
  std::string key = (dir.path() / "key.pem").string();
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" +
                        cert +
                        "' -days 2 -subj /CN=localhost -addext "
                        "subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  LocalServer<httplib::SSLServer> server(cert.c_str(), key.c_str());
  server->Get("/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hello", "text/plain");
  });
  server.start();

  // The self-signed certificate serves as its own authority, so naming its file is enough to
  // verify the server. The strict client below gets no such file and has to refuse the same server
  // with a TLS error.
  HttpClient trusting({"", 5s, cert});
  auto answer = trusting.send(HttpRequest::get(server.url("/hello", "https")));
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_EQ(answer->body, "hello");

  HttpClient strict({"", 5s, {}});
  auto refused = strict.send(HttpRequest::get(server.url("/hello", "https")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::tls);
}

TEST(UrlTest, ParsesAndEditsAddresses) {
  // Scheme and host come out in lower case, since case carries no meaning there. Path and query
  // keep their case and percent signs: decoding %20 here would lose the difference between an
  // escaped and a literal character.
  auto parsed = parse_url("HTTPS://Media.Example.COM:8443/a%20b/c.m3u8?t=1700000100&x=1#frag");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->host, "media.example.com");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->path, "/a%20b/c.m3u8");
  EXPECT_EQ(parsed->query, "t=1700000100&x=1");
  EXPECT_EQ(parsed->fragment, "frag");
  for (const char* bad : {"", "relative/path", "http://", "http://exa mple.com/", "://x"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
  EXPECT_TRUE(is_http_url("http://127.0.0.1:9/x"));
  EXPECT_FALSE(is_http_url("file:///etc/passwd"));

  EXPECT_EQ(query_parameter("https://a.example/x?t=1700000100&name=%E9%9B%A8+x", "t"),
            "1700000100");
  EXPECT_EQ(query_parameter("https://a.example/x?t=1&name=%E9%9B%A8+x", "name"), "雨 x");
  // A name without = is present with an empty value, while a name that does not occur gives none.
  // The next line shows that the whole name has to match: t is not found in tt.
  EXPECT_EQ(query_parameter("https://a.example/x?flag&t=2", "flag"), "");
  EXPECT_FALSE(query_parameter("https://a.example/x?tt=1", "t"));

  // The joining character depends on the address: ? when there is no query, nothing after a bare
  // ?, and & after an existing pair, in each case before the fragment. The characters *-._ stay as
  // they are, while ~ becomes %7E.
  EXPECT_EQ(append_query_pairs("https://a.example/x", {{"k", "v w"}}), "https://a.example/x?k=v+w");
  EXPECT_EQ(append_query_pairs("https://a.example/x?", {{"k", "1"}}), "https://a.example/x?k=1");
  EXPECT_EQ(append_query_pairs("https://a.example/x?a=1#f", {{"k", "*-._~"}}),
            "https://a.example/x?a=1&k=*-._%7E#f");
  EXPECT_FALSE(append_query_pairs("no address", {{"k", "v"}}));
  // %2F decodes to a slash, but %zz is no valid escape and is kept as it stands. With false as the
  // second argument the + stays a plus instead of turning into a space.
  EXPECT_EQ(percent_decode("a%2Fb%zz+c", false), "a/b%zz+c");
}

}  // namespace
}  // namespace zoz::support
