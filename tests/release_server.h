#pragma once
// The fake release server (tests/fixtures/release_server.py) for one test: HTTPS on a random
// port of 127.0.0.1 with its own test CA, answers scripted per path, every request recorded.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_env.h"

namespace qmtest {

class ReleaseServer {
 public:
  ReleaseServer();
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "https://127.0.0.1:PORT"; empty when the server did not start.
  const std::string& url() const { return url_; }
  std::filesystem::path ca_file() const { return state_ / "ca.pem"; }
  // Replaces the routes (see the script's top for their form).
  void set_routes(const nlohmann::json& routes) const;

  struct Request {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    // The first header of that name (any case).
    std::optional<std::string> header(const std::string& name) const;
  };
  std::vector<Request> requests() const;

 private:
  TempDir dir_;
  std::filesystem::path state_;
  std::string url_;
  pid_t pid_ = -1;
};

// The bytes the server sends for {"body_size": n}.
std::string pattern_body(std::size_t size);

}  // namespace qmtest
