/*
 * Runs an HTTP/1.1 server on a loopback port that serves the bundled assets and forwards IPC calls
 * to the bridge. start binds a free port, draws a token and runs the builder's start hook; serve
 * then accepts connections on the calling thread until stop writes to a pipe, and gives each
 * connection a detached thread. A connection is read until its head parses, Host, Origin and token
 * are checked before any body is read, and handle then routes the request. Assets are served for
 * GET or HEAD, /__ipc__ blocks on the bridge's answer, and /__control__/dialog queues answers that
 * show_dialog hands out in order. mutex_ guards the connection count and that queue, and the
 * destructor waits for the count to reach zero.
 */
#include "shell/testhost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <system_error>
#include <thread>

#include "shell/assets.h"
#include "thelib/errors.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace shell::testhost {
namespace {

constexpr const char* kLog = "project::shell::testhost";
// Bounds the head: without a blank line within this many bytes, the request gets 413.
constexpr std::size_t kMaxHead = 64 * 1024;
// 16 MiB. A larger Content-Length gets 413 before any of the body is read.
constexpr std::size_t kMaxBody = 16u * 1024 * 1024;
// Each connection holds a thread; more at once are refused with 503.
constexpr int kMaxConnections = 64;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  const std::size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  // For example, "  x \t" gives a = 2 and a last non-blank index of 2, so the result is "x". An
  // all-blank text returns early.
  return text.substr(a, text.find_last_not_of(" \t") - a + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 503: return "Service Unavailable";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "Unknown";
  }
}

HttpResponse json_response(int status, const Json& body) { return {status, "application/json", thelib::json::to_text(body)}; }

// Comparison time does not depend on where the texts differ.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Any differing byte leaves a nonzero bit in diff, and no byte ends the loop early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes sent is also treated as failure, so the loop cannot spin.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Succeeds only once the head and the whole body are in bytes; any bytes past Content-Length are
// ignored.
bool parse_request(const std::string& bytes, HttpRequest& out, int& error_status) {
  std::size_t length = 0;
  if (!parse_head(bytes, out, length, error_status)) return false;
  const std::size_t head_end = bytes.find("\r\n\r\n");
  // If the head ends at 100, the body starts at 104; with 110 bytes and a length of 20, only 6 are
  // present, so this returns false with error_status 0 and the caller reads more.
  if (bytes.size() - (head_end + 4) < length) return false;
  out.body = bytes.substr(head_end + 4, length);
  return true;
}

// A false result with error_status 0 means more bytes are needed, while a nonzero status means the
// request is rejected. out is only written on success.
bool parse_head(const std::string& bytes, HttpRequest& out, std::size_t& length, int& error_status) {
  error_status = 0;
  const std::size_t head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    // No blank line yet: keep reading, unless the bytes already exceed the head limit.
    if (bytes.size() > kMaxHead) error_status = 413;
    return false;
  }
  if (head_end > kMaxHead) {
    error_status = 413;
    return false;
  }
  HttpRequest request;
  std::size_t line_end = bytes.find("\r\n");
  const std::string request_line = bytes.substr(0, line_end);
  // In "GET /x?y=1 HTTP/1.1", sp1 is 3 and sp2 is 10, which gives the target "/x?y=1" and the path
  // "/x".
  const std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1 || request_line.compare(sp2 + 1, 5, "HTTP/") != 0) {
    error_status = 400;
    return false;
  }
  request.method = request_line.substr(0, sp1);
  const std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.empty() || target[0] != '/') {
    error_status = 400;
    return false;
  }
  // The query is dropped, so the token in page_url's query is never read here; check_head reads
  // the token header.
  request.path = target.substr(0, target.find_first_of("?#"));
  std::size_t pos = line_end + 2;
  while (pos < head_end) {
    std::size_t end = bytes.find("\r\n", pos);
    const std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
      error_status = 400;
      return false;
    }
    const std::string name = lower(line.substr(0, colon));
    // Two Host or length headers could be read differently by different parts: refuse them.
    if (request.headers.count(name) && (name == "host" || name == "content-length" || name == "origin" || name == kTokenHeader)) {
      error_status = 400;
      return false;
    }
    // A repeat of any other header overwrites the earlier value.
    request.headers[name] = trim(line.substr(colon + 1));
  }
  // Chunked bodies are not parsed, so any Transfer-Encoding gets 501.
  if (request.headers.count("transfer-encoding")) {
    error_status = 501;
    return false;
  }
  length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    const std::string& text = it->second;
    // Digits only, at most 12 of them, so stoull cannot overflow. Signs, spaces and an empty value
    // get 400.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
      error_status = 400;
      return false;
    }
    length = std::stoull(text);
    if (length > kMaxBody) {
      error_status = 413;
      return false;
    }
  }
  out = std::move(request);
  return true;
}

// Content-Length always follows the body, and every response closes the connection, because each
// connection serves only one request.
std::string format_response(const HttpResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  head += "Content-Type: " + response.content_type + "\r\n";
  head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!response.content_security_policy.empty())
    head += "Content-Security-Policy: " + response.content_security_policy + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  return head + response.body;
}

TestHost::TestHost(AppContext context, const AppBuilder& builder)
    : context_(std::move(context)), bridge_(*this, context_, "quillmarsh-testhost", builder.invoke) {}

thelib::Result<std::unique_ptr<TestHost>> TestHost::start(AppContext context, const AppBuilder& builder) {
  std::unique_ptr<TestHost> host(new TestHost(std::move(context), builder));
  if (::pipe2(host->stop_pipe_, O_CLOEXEC) != 0) return thelib::fail("Failed to create a pipe: " + thelib::last_sys_error_text());
  host->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (host->listen_fd_ < 0) return thelib::fail("Failed to create a socket: " + thelib::last_sys_error_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname reads it back below.
  address.sin_port = 0;
  if (::bind(host->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(host->listen_fd_, 64) != 0)
    return thelib::fail("Failed to listen on 127.0.0.1: " + thelib::last_sys_error_text());
  socklen_t size = sizeof address;
  ::getsockname(host->listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  host->port_ = ntohs(address.sin_port);
  host->token_ = random_token();
  App app{host->context_, host->bridge_};
  // The builder's start hook runs last, once the socket is listening and the token is set.
  QM_TRY(builder.start(app));
  return host;
}

// Detached connection threads use this object, so the destructor waits until none are left before
// closing the descriptors.
TestHost::~TestHost() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return connections_ == 0; });
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
}

std::string TestHost::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TestHost::page_url() const { return origin() + "/index.html?token=" + token_; }

// The byte wakes the poll in serve, which then returns; it can be sent from any thread.
void TestHost::stop() {
  const char byte = 1;
  (void)!::write(stop_pipe_[1], &byte, 1);
}

void TestHost::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LOG_ERROR(kLog, "poll failed: {}", thelib::last_sys_error_text());
      return;
    }
    // Any event on the pipe, including an error, ends the loop before another connection is
    // accepted.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // The count is raised under the lock before the thread exists, so the destructor cannot miss
      // a connection that has just started.
      if (connections_ >= kMaxConnections) {
        refuse_busy(fd);
        continue;
      }
      ++connections_;
    }
    try {
      std::thread([this, fd] {
        serve_connection(fd);
        ::close(fd);
        std::lock_guard lock(mutex_);
        if (--connections_ == 0) idle_.notify_all();
      }).detach();
    } catch (const std::system_error& e) {
      LOG_ERROR(kLog, "no thread for a connection: {}", e.what());
      refuse_busy(fd);
      std::lock_guard lock(mutex_);
      if (--connections_ == 0) idle_.notify_all();
    }
  }
}

// The head is parsed again each time bytes grow, until it parses. After that the body is awaited
// through parse_request.
void TestHost::serve_connection(int fd) {
  // A stalled client must not hold its thread for ever: 30 s without a byte ends the connection.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string bytes;
  HttpRequest request;
  int error_status = 0;
  char buf[65536];
  bool head_checked = false;
  for (;;) {
    if (!head_checked) {
      std::size_t length = 0;
      if (parse_head(bytes, request, length, error_status)) {
        // Host, Origin and the token decide before a byte of the body is read.
        head_checked = true;
        // check_head runs only once, at the moment the head first parses.
        if (auto refused = check_head(request)) {
          send_all(fd, format_response(*refused));
          return;
        }
      }
    }
    if (head_checked && parse_request(bytes, request, error_status)) break;
    // A nonzero status, such as 413 for an oversized head, is answered with a JSON error and the
    // connection ends.
    if (error_status) {
      send_all(fd, format_response(json_response(error_status, {{"err", reason(error_status)}})));
      return;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A closed peer, or a receive timeout, ends the connection without a reply.
    if (n <= 0) return;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  HttpResponse response;
  try {
    response = handle(request);
  } catch (const std::exception& e) {
    LOG_ERROR(kLog, "request {} failed: {}", request.path, e.what());
    response = json_response(500, {{"err", "internal error"}});
  }
  // HEAD keeps the status and headers but sends no body.
  if (request.method == "HEAD") response.body.clear();
  send_all(fd, format_response(response));
}

void TestHost::refuse_busy(int fd) {
  send_all(fd, format_response(json_response(503, {{"err", reason(503)}})));
  ::close(fd);
}

std::optional<HttpResponse> TestHost::check_head(const HttpRequest& request) const {
  // Requests that do not name this host exactly may come from a page of another site (DNS
  // rebinding, a cross-site form): refuse them before anything else.
  auto host = request.headers.find("host");
  if (host == request.headers.end() || host->second != "127.0.0.1:" + std::to_string(port_))
    return json_response(403, {{"err", "wrong host"}});
  if (auto o = request.headers.find("origin"); o != request.headers.end() && o->second != origin())
    return json_response(403, {{"err", "wrong origin"}});
  if (request.path == "/__ipc__" || request.path.rfind("/__control__/", 0) == 0) {
    auto token = request.headers.find(kTokenHeader);
    if (token == request.headers.end() || !same_secret(token->second, token_))
      return json_response(403, {{"err", "wrong token"}});
  }
  return std::nullopt;
}

HttpResponse TestHost::handle(const HttpRequest& request) {
  // Checked again here, so handle refuses bad requests even when it is called directly.
  if (auto refused = check_head(request)) return *refused;

  const bool ipc = request.path == "/__ipc__";
  const bool control = request.path.rfind("/__control__/", 0) == 0;
  if (!ipc && !control) {
    if (request.method != "GET" && request.method != "HEAD") return json_response(405, {{"err", "method not allowed"}});
    const assets::Asset* asset = assets::resolve(request.path);
    if (!asset) return {404, "text/plain", "Not Found"};
    auto bytes = assets::decompress(*asset);
    // On a decompression failure, its error text becomes the body of the 500 reply.
    if (!bytes) return {500, "text/plain", bytes.error()};
    return {200, asset->mime, std::move(*bytes), std::string(assets::content_security_policy(*asset))};
  }

  // IPC and control both need a POST whose body is a JSON object.
  if (request.method != "POST") return json_response(405, {{"err", "method not allowed"}});
  auto body = thelib::json::parse(request.body);
  if (!body || !body->is_object()) return json_response(400, {{"err", "the body must be a JSON object"}});

  if (control) {
    if (request.path != "/__control__/dialog") return json_response(404, {{"err", "no such control"}});
    auto answers = body->find("answers");
    if (answers == body->end() || !answers->is_array()) return json_response(400, {{"err", "`answers` must be a list"}});
    // Answers are appended in the order posted. show_dialog takes them from the front, so dialogs
    // receive them first in, first out.
    std::lock_guard lock(mutex_);
    for (const Json& answer : *answers) dialog_answers_.push_back(answer);
    return json_response(200, {{"ok", nullptr}});
  }

  auto command = body->find("command");
  if (command == body->end() || !command->is_string()) return json_response(400, {{"err", "`command` must be a text"}});
  // When args is absent, an empty object is passed.
  const Json args = body->value("args", Json::object());
  std::promise<Answer> promise;
  auto future = promise.get_future();
  // Every call is made as the window "main". The promise lives on this stack, so the thread must
  // wait for the callback below before returning.
  bridge_.invoke("main", command->get<std::string>(), args,
                 [&promise](Answer answer) { promise.set_value(std::move(answer)); });
  Answer answer = future.get();
  // The HTTP status is 200 either way; success or failure is carried in the "ok" or "err" key.
  return json_response(200, answer ? Json{{"ok", *answer}} : Json{{"err", answer.error()}});
}

// Runs fn at once on the calling thread; nothing is queued.
void TestHost::post(std::function<void()> fn) { fn(); }

void TestHost::emit(const std::string& event, const Json& payload) {
  // The browser tests deliver events by calling the page's event function themselves.
  LOG_DEBUG(kLog, "event {} not delivered: {}", event, thelib::json::to_text(payload));
}

// options are ignored. With an empty queue the answer is null, and respond is always called before
// this returns.
void TestHost::show_dialog(const DialogOptions& options, Respond respond) {
  Json answer = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  respond(std::move(answer));
}

// Always fails, so a restart command gets an error answer.
thelib::Status TestHost::restart(const std::string&) { return thelib::fail("process restart is not available in the test host"); }

}  // namespace shell::testhost
