/*
 * Runs the fake release server script under python3 with a state folder inside the object's own
 * TempDir, and takes its base URL from the first line the script prints. Afterwards that folder is
 * the only link: set_routes writes routes.json there, requests parses requests.jsonl from it one
 * JSON object per line, and ca_file points into it. The destructor ends the child with SIGTERM and
 * waits for it.
 */
#include "release_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace qmtest {
namespace fs = std::filesystem;

// dir_ is declared before state_ and so is constructed first.
ReleaseServer::ReleaseServer() : state_(dir_ / "server") {
  const std::string script = std::string(QM_SOURCE_DIR) + "/tests/fixtures/release_server.py";
  int out[2];
  // With close-on-exec the child keeps only its stdout copy, and closing out[1] below leaves it
  // the sole writer, so its exit ends the read loop.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv = {"python3", script, state_.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    ADD_FAILURE() << "cannot start the release server";
    return;
  }
  // The first line is the base URL; certificates are made before it.
  std::string line;
  // One byte at a time so nothing after the first line is consumed; each byte may wait 60 s, and a
  // timeout, end of file or newline ends the line.
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    char c;
    if (::read(out[0], &c, 1) != 1 || c == '\n') break;
    line.push_back(c);
  }
  ::close(out[0]);
  url_ = line;
  if (url_.empty()) ADD_FAILURE() << "the release server printed no URL";
}

ReleaseServer::~ReleaseServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void ReleaseServer::set_routes(const nlohmann::json& routes) const {
  // Written under another name, then renamed, so routes.json is replaced in one step.
  const fs::path tmp = state_ / "routes.json.tmp";
  std::ofstream(tmp) << routes.dump();
  fs::rename(tmp, state_ / "routes.json");
}

std::optional<std::string> ReleaseServer::Request::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (::strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return std::nullopt;
}

std::vector<ReleaseServer::Request> ReleaseServer::requests() const {
  std::vector<Request> out;
  std::ifstream in(state_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line);
    Request r;
    r.path = j["path"].get<std::string>();
    for (const auto& h : j["headers"]) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    out.push_back(std::move(r));
  }
  return out;
}

// Byte i is i mod 251, e.g. byte 300 is 49.
std::string pattern_body(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  return out;
}

}  // namespace qmtest
