#pragma once
// The loopback test host: the application's page and IPC over HTTP on 127.0.0.1, for browser tests.
// Requests must name the host's own address (Host, and Origin when sent); IPC and control requests
// must carry the token of the page URL.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/bridge.h"

namespace shell::testhost {

struct HttpRequest {
  std::string method;
  std::string path;  // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string content_security_policy;  // sent when not empty
};

inline constexpr const char* kTokenHeader = "x-quillmarsh-token";

class TestHost final : public Backend {
 public:
  // Binds 127.0.0.1 on a free port, registers the builder's plugins and runs its setup hook.
  static thelib::Result<std::unique_ptr<TestHost>> start(AppContext context, const AppBuilder& builder);
  ~TestHost() override;

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // http://127.0.0.1:PORT/index.html?token=TOKEN
  std::string page_url() const;

  // Accepts connections until stop(); each is served on a thread of its own.
  void serve();
  // Callable from any thread; a signal handler may instead write one byte to stop_fd().
  void stop();
  int stop_fd() const { return stop_pipe_[1]; }

  HttpResponse handle(const HttpRequest& request);

  void post(std::function<void()> fn) override;
  void emit(const std::string& event, const Json& payload) override;
  void show_dialog(const DialogOptions& options, Respond respond) override;
  thelib::Status restart(const std::string& program) override;

 private:
  TestHost(AppContext context, const AppBuilder& builder);
  void serve_connection(int fd);
  void refuse_busy(int fd);
  // The refusal for a request whose Host, Origin or token is not this host's; none when it is.
  std::optional<HttpResponse> check_head(const HttpRequest& request) const;
  std::string origin() const;

  AppContext context_;
  Bridge bridge_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::string token_;
  std::mutex mutex_;
  std::deque<Json> dialog_answers_;
  std::condition_variable idle_;
  int connections_ = 0;
};

// Parses one request from the bytes read so far: false while the head or the body is incomplete;
// a malformed request sets error_status (400, 413, 501).
bool parse_request(const std::string& bytes, HttpRequest& out, int& error_status);
// The same for the head alone: true once it is complete and valid, with the body's length.
bool parse_head(const std::string& bytes, HttpRequest& out, std::size_t& length, int& error_status);
std::string format_response(const HttpResponse& response);

}  // namespace shell::testhost
