/*
 * Exercises shell::testhost::TestHost, an HTTP server on the loopback interface that serves the
 * front-end files and answers IPC posts to /__ipc__ as the window does. Each fixture test starts a
 * host from a fresh app context, runs serve() on its own thread, and stops and joins it in
 * TearDown. Requests are raw HTTP/1.1 text, each sent over a new socket with the Host, token and
 * Origin headers the host checks. Separate tests cover the page URL, IPC results, refusals by
 * status code, scripted dialog answers, deciding on the head before the body, the connection cap,
 * and parse_request on its own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/compose.h"
#include "shell/testhost.h"
#include "test_env.h"
#include "thelib/text/json.h"

namespace {
using shell::Json;

// Status stays 0 when the reply is too short to hold a status line.
struct Reply {
  int status = 0;
  std::string body;
};

// One request over a fresh loopback connection; the host closes it after answering.
Reply send_request(std::uint16_t port, const std::string& raw) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL stops a peer that already closed from raising SIGPIPE and ending the test
  // process; the send then only fails this expectation.
  EXPECT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
  std::string response;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  Reply reply;
  // In "HTTP/1.1 200 OK" the code starts at offset 9, so characters 9 to 11 hold it; a reply of 12
  // characters or fewer leaves status at 0.
  if (response.size() > 12) reply.status = std::stoi(response.substr(9, 3));
  auto head_end = response.find("\r\n\r\n");
  // The body is everything after the blank line that ends the head; a reply without that line
  // keeps an empty body.
  if (head_end != std::string::npos) reply.body = response.substr(head_end + 4);
  return reply;
}

class TestHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto context = shell::build_app_context();
    ASSERT_TRUE(context);
    auto host = shell::testhost::TestHost::start(std::move(*context), entry::assemble_app());
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    // serve() blocks, so it runs on its own thread, and TearDown must call stop() before join()
    // for that thread to return.
    server_ = std::thread([this] { host_->serve(); });
    own_host_ = "127.0.0.1:" + std::to_string(host_->port());
  }
  void TearDown() override {
    // An ASSERT in SetUp can return before the thread starts, leaving nothing to stop or join.
    if (!host_) return;
    host_->stop();
    server_.join();
    host_.reset();
  }

  std::string request(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                      const std::string& body = "") {
    std::string raw = method + " " + path + " HTTP/1.1\r\n";
    for (const std::string& h : headers) raw += h + "\r\n";
    // A POST always announces a length, even 0, so the host never waits for a body that is not
    // coming; other methods carry one only when given a body.
    if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return raw + "\r\n" + body;
  }
  Reply ipc(const Json& body, std::vector<std::string> extra = {}) {
    // Host, token and Origin all match here, and extra headers go after them, so a test can add a
    // duplicate or conflicting one.
    std::vector<std::string> headers = {"Host: " + own_host_, "X-Quillmarsh-Token: " + host_->token(),
                                        "Origin: http://" + own_host_};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return send_request(host_->port(), request("POST", "/__ipc__", headers, body.dump()));
  }

  std::unique_ptr<shell::testhost::TestHost> host_;
  std::thread server_;
  std::string own_host_;
};

TEST_F(TestHostTest, ServesOnLoopbackWithATokenInThePageUrl) {
  const std::string url = host_->page_url();
  EXPECT_EQ(url, "http://" + own_host_ + "/index.html?token=" + host_->token());
  // The page URL carries the token as a query parameter, so a GET of the page needs no token
  // header.
  EXPECT_EQ(host_->token().size(), 32u);
  Reply page = send_request(host_->port(), request("GET", "/index.html?token=" + host_->token(), {"Host: " + own_host_}));
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.body == qmtest::read_file(std::string(QM_WEB_DIST) + "/index.html"));
}

TEST_F(TestHostTest, AnswersIpcLikeTheWindow) {
  // Each pair is an IPC body and the JSON answer: results come wrapped as {"ok": ...} or {"err":
  // ...} with status 200 even for errors, and a body without args is treated like one with an
  // empty object.
  const std::pair<Json, Json> cases[] = {
      {{{"command", "action_call"}, {"args", {{"action", "is.dev"}, {"params", "{}"}}}}, {{"ok", "false"}}},
      {{{"command", "plugin:app|version"}, {"args", Json::object()}}, {{"ok", "0.7.3"}}},
      {{{"command", "plugin:app|version"}}, {{"ok", "0.7.3"}}},
      {{{"command", "plugin:dialog|message"}, {"args", Json::object()}},
       {{"err", "plugin:dialog|message not allowed on window \"main\""}}},
      {{{"command", "plugin:updater|check"}}, {{"err", "self-update is not available in this build"}}},
  };
  for (const auto& [body, expected] : cases) {
    Reply reply = ipc(body);
    EXPECT_EQ(reply.status, 200) << body.dump();
    EXPECT_EQ(Json::parse(reply.body), expected) << body.dump();
  }
}

TEST_F(TestHostTest, RefusesRequestsNotMeantForIt) {
  const Json body = {{"command", "plugin:app|version"}};
  const std::string token = "X-Quillmarsh-Token: " + host_->token();
  const std::string port = std::to_string(host_->port());
  struct Case {
    const char* what;
    std::string method, path;
    std::vector<std::string> headers;
    int status;
  };
  // Each case leaves out or falsifies one thing. Header refusals give 403, and the Origin must
  // match the Host including its port. A doubled Host gives 400, a chunked body 501, a wrong
  // method 405 and an unknown asset 404.
  const Case cases[] = {
      {"no token", "POST", "/__ipc__", {"Host: " + own_host_}, 403},
      {"wrong token", "POST", "/__ipc__", {"Host: " + own_host_, "X-Quillmarsh-Token: 0123"}, 403},
      {"no host", "POST", "/__ipc__", {token}, 403},
      {"another host name", "POST", "/__ipc__", {"Host: localhost:" + port, token}, 403},
      {"a rebound name", "GET", "/index.html", {"Host: evil.invalid:" + port}, 403},
      {"another origin", "POST", "/__ipc__", {"Host: " + own_host_, token, "Origin: http://evil.invalid"}, 403},
      {"origin without port", "POST", "/__ipc__", {"Host: " + own_host_, token, "Origin: http://127.0.0.1"}, 403},
      {"control without token", "POST", "/__control__/dialog", {"Host: " + own_host_}, 403},
      {"two hosts", "GET", "/index.html", {"Host: " + own_host_, "Host: evil.invalid"}, 400},
      {"chunked body", "POST", "/__ipc__", {"Host: " + own_host_, token, "Transfer-Encoding: chunked"}, 501},
      {"ipc by GET", "GET", "/__ipc__", {"Host: " + own_host_, token}, 405},
      {"asset by POST", "POST", "/index.html", {"Host: " + own_host_}, 405},
      {"missing asset", "GET", "/assets/none.js", {"Host: " + own_host_}, 404},
  };
  for (const Case& c : cases) {
    // Only IPC posts carry the JSON body, so every refusal here comes from the request line or
    // headers.
    const std::string payload = c.method == "POST" && c.path == "/__ipc__" ? body.dump() : "";
    Reply reply = send_request(host_->port(), request(c.method, c.path, c.headers, payload));
    EXPECT_EQ(reply.status, c.status) << c.what;
  }
  // The headers pass, but "{nope" is not JSON, so the 400 comes from the body.
  Reply bad_json = send_request(host_->port(), request("POST", "/__ipc__", {"Host: " + own_host_, token}, "{nope"));
  EXPECT_EQ(bad_json.status, 400);
}

TEST_F(TestHostTest, ScriptedDialogAnswersAreUsedInOrder) {
  const std::string token = "X-Quillmarsh-Token: " + host_->token();
  // Answers are consumed in queue order. The first open gets "/a.txt" and the save gets the array.
  // With the queue empty, the third call answers null.
  const Json answers = {{"answers", {"/a.txt", {"/b", "/c"}}}};
  Reply queued = send_request(host_->port(), request("POST", "/__control__/dialog", {"Host: " + own_host_, token}, answers.dump()));
  EXPECT_EQ(queued.status, 200);
  const Json open = {{"command", "plugin:dialog|open"}, {"args", {{"options", {{"multiple", false}}}}}};
  EXPECT_EQ(Json::parse(ipc(open).body), Json({{"ok", "/a.txt"}}));
  EXPECT_EQ(Json::parse(ipc({{"command", "plugin:dialog|save"}}).body), Json({{"ok", {"/b", "/c"}}}));
  EXPECT_EQ(Json::parse(ipc(open).body), Json({{"ok", nullptr}}));
  // Options are checked as the window checks them.
  const Json bad = {{"command", "plugin:dialog|open"}, {"args", {{"options", {{"multiple", "yes"}}}}}};
  EXPECT_EQ(Json::parse(ipc(bad).body), Json({{"err", "invalid dialog option `multiple`: a boolean expected"}}));
}

// A request whose head is refused is answered at once, its announced body never awaited; a body
// above 16 MiB is refused unread.
TEST_F(TestHostTest, DecidesOnTheHeadBeforeReadingABody) {
  struct Case {
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {{"Host: " + own_host_, "X-Quillmarsh-Token: wrong", "Content-Length: 1000000"}, 403},
      {{"Host: evil.example", "X-Quillmarsh-Token: " + host_->token(), "Content-Length: 1000000"}, 403},
      {{"Host: " + own_host_, "X-Quillmarsh-Token: " + host_->token(), "Content-Length: 16777217"}, 413},
  };
  // The head announces a body that is never sent while the socket stays open, so only a host that
  // answers from the head can reply within 20 s. 16777217 is one byte over 16 MiB (16777216).
  for (const auto& c : cases) {
    std::string raw = "POST /__ipc__ HTTP/1.1\r\n";
    for (const auto& h : c.headers) raw += h + "\r\n";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_request(host_->port(), raw + "\r\n").status, c.status) << c.headers[0] << c.headers[1];
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "waited for the body";
  }
}

// Idle connections beyond the cap are answered 503; the ones inside it still work.
TEST_F(TestHostTest, RefusesConnectionsBeyondItsCap) {
  std::vector<int> idle;
  // The test relies on 64 silent connections being enough to reach the host's cap.
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(host_->port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  Reply busy;
  // The host may take a moment to register the idle sockets, so the request is retried up to 50
  // times, 50 ms apart (about 2.5 s), until it sees 503.
  for (int attempt = 0; attempt < 50 && busy.status != 503; ++attempt) {
    busy = send_request(host_->port(), request("GET", "/index.html", {"Host: " + own_host_}));
    if (busy.status != 503) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(busy.status, 503);
  for (int fd : idle) ::close(fd);
  Reply ok;
  // Closed sockets free their slots only once the host notices, so the 200 is polled the same way.
  for (int attempt = 0; attempt < 50 && ok.status != 200; ++attempt) {
    ok = send_request(host_->port(), request("GET", "/index.html", {"Host: " + own_host_}));
    if (ok.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ok.status, 200);
}

TEST(HttpRequest, ParsesHeadAndBodyAcrossReads) {
  shell::testhost::HttpRequest request;
  int error = 0;
  const std::string raw = "POST /__ipc__?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\ncontent-LENGTH: 4\r\n\r\nabcd";
  // The first 20 bytes end inside the head, and the next attempt lacks one body byte. Both return
  // false with error 0, which means read more rather than refuse.
  EXPECT_FALSE(shell::testhost::parse_request(raw.substr(0, 20), request, error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(shell::testhost::parse_request(raw.substr(0, raw.size() - 1), request, error));
  EXPECT_EQ(error, 0);
  // Header names are matched and stored lower-cased, so "content-LENGTH" is honoured and Host is
  // found as "host"; path drops the "?x=1" query.
  ASSERT_TRUE(shell::testhost::parse_request(raw, request, error));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/__ipc__");
  EXPECT_EQ(request.headers["host"], "127.0.0.1:9");
  EXPECT_EQ(request.body, "abcd");
  // Each malformed input returns false with the status to send: 400 for a short or relative
  // request line, a header without a colon, or a negative length, and 413 for a length far above
  // the body limit.
  const std::pair<const char*, int> bad[] = {
      {"GET\r\n\r\n", 400},
      {"GET index.html HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", 413},
  };
  for (const auto& [text, status] : bad) {
    EXPECT_FALSE(shell::testhost::parse_request(text, request, error)) << text;
    EXPECT_EQ(error, status) << text;
  }
}

}  // namespace
