// Several instances of the application (test hosts) against one install folder and the fake
// release server: installing and starting at once, an instance killed half-way, and what an
// instance reads from its install folder once an update exchanged it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "release_server.h"
#include "test_env.h"
#include "thelib/fd.h"
#include "thelib/platform/process.h"
#include "update_signing.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// One request over a fresh loopback connection; the host closes it after answering. The answer's
// JSON body, or null when there is none.
Json post(std::uint16_t port, const std::string& token, const Json& body) {
  const std::string text = body.dump();
  const std::string raw = "POST /__ipc__ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Quillmarsh-Token: " + token + "\r\nContent-Length: " + std::to_string(text.size()) +
                          "\r\n\r\n" + text;
  thelib::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
  if (::send(fd.get(), raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) return nullptr;
  std::string response;
  char buf[65536];
  for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) response.append(buf, static_cast<std::size_t>(n));
  const auto head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos) return nullptr;
  return Json::parse(response.substr(head_end + 4), nullptr, false);
}

// An instance of the application: `build/quillmarsh-testhost` (or a copy of it), started with
// the environment given, answering the window's IPC over HTTP. Its start settles what an
// interrupted update left, as the window's does.
class Instance {
 public:
  Instance(const fs::path& program, const std::vector<std::string>& environment, const fs::path& log) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    thelib::Fd err(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    std::vector<std::string> arguments = environment;
    arguments.push_back(program.string());
    auto started = thelib::process::spawn(
        {.program = "/usr/bin/env", .arguments = arguments, .null_stdin = true, .stdout_fd = out[1], .stderr_fd = err.get()});
    ::close(out[1]);
    EXPECT_TRUE(started.ok()) << started.error();
    pid_ = started.ok() ? *started : -1;
    FILE* from = ::fdopen(out[0], "r");
    char* line = nullptr;
    std::size_t size = 0;
    const ssize_t n = ::getline(&line, &size, from);
    // "http://127.0.0.1:PORT/index.html?token=TOKEN"
    const std::string url = n > 0 ? std::string(line, static_cast<std::size_t>(n)) : "";
    std::free(line);
    std::fclose(from);
    const auto port_at = url.find("127.0.0.1:"), token_at = url.find("token=");
    EXPECT_TRUE(port_at != std::string::npos && token_at != std::string::npos) << "no page address: " << url;
    if (port_at == std::string::npos || token_at == std::string::npos) return;
    port_ = static_cast<std::uint16_t>(std::stoi(url.substr(port_at + 10)));
    token_ = url.substr(token_at + 6);
    while (!token_.empty() && std::isspace(static_cast<unsigned char>(token_.back()))) token_.pop_back();
  }
  ~Instance() { stop(SIGTERM); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // {"ok": value} or {"err": text}
  Json ipc(const std::string& command, const Json& args = Json::object()) const {
    return post(port_, token_, {{"command", command}, {"args", args}});
  }
  // "ok" or the error text of an install of the update that a check offers.
  std::string update() const {
    const Json offer = ipc("plugin:updater|check");
    if (!offer.contains("ok") || !offer["ok"].is_object()) return "no offer: " + offer.dump();
    const Json done = ipc("plugin:updater|download_and_install", {{"rid", offer["ok"]["rid"]}});
    if (!done.is_object()) return "no answer";
    return done.contains("ok") ? "ok" : done.value("err", done.dump());
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

// Every path below the folder, relative, folders with a final "/".
std::set<std::string> tree_of(const fs::path& dir) {
  std::set<std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    tree.insert(e.path().lexically_relative(dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  return tree;
}

class UpdateInstances : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.url().empty());
    keys = qmtest::make_keys(files, "release");
    // Enough files that unpacking takes a while, as it does with the real program.
    Json entries = Json::object();
    for (int i = 0; i < 100; ++i) entries["data/part-" + std::to_string(i)] = std::string(512, static_cast<char>('a' + i % 26));
    update = qmtest::make_zip(files, "update.zip", qmtest::release_files("new program", entries));
    server.set_routes({{"/latest/app.json",
                        {{"body", Json{{"version", "0.8.0"},
                                       {"notes", ""},
                                       {"pub_date", "2026-12-01T10:00:00Z"},
                                       {"platforms",
                                        {{"linux-x86_64",
                                          {{"url", server.url() + "/dl/update.zip"}, {"signature", qmtest::sign(keys, update)}}}}}}
                                      .dump()}}},
                       {"/dl/update.zip", {{"body_file", update.string()}}}});
    fs::create_directories(files / "home");
  }

  std::unique_ptr<Instance> start(const fs::path& program = qmtest::binary("quillmarsh-testhost")) const {
    return std::make_unique<Instance>(
        program,
        std::vector<std::string>{"HOME=" + (files / "home").string(), "XDG_DATA_HOME=" + (files / "data").string(),
                                 "QUILLMARSH_LOG=info", "QUILLMARSH_RELEASE_BASE_URL=" + server.url(),
                                 "QUILLMARSH_CA_FILE=" + server.ca_file().string(),
                                 "QUILLMARSH_UPDATER_PUBKEY=" + keys.pubkey_setting,
                                 "QUILLMARSH_INSTALL_DIR=" + installed.app.string()},
        files / "instances.log");
  }

  // The install folder is the whole update: its program, a runnable helper, every file the list
  // names and nothing else.
  void expect_whole_update(const std::string& what) const {
    EXPECT_EQ(installed.program(), "new program") << what;
    struct stat helper;
    EXPECT_TRUE(::stat((installed.app / "quillmarsh-svg-render").c_str(), &helper) == 0 && (helper.st_mode & S_IXUSR)) << what;
    std::set<std::string> listed = {".installed-files"};
    const std::string list = qmtest::read_file(installed.app / ".installed-files");
    for (std::size_t start = 0; start < list.size();) {
      const auto end = list.find('\n', start);
      listed.insert(list.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(listed.size(), 104u) << what << ": the program, the helper, data/ and 100 parts, and the list";
    EXPECT_EQ(tree_of(installed.app), listed) << what;
  }

  qmtest::ReleaseServer server;
  qmtest::TempDir files;
  qmtest::InstalledApp installed;
  qmtest::KeyPair keys;
  fs::path update;
};

constexpr const char* kAnotherInstall = "Another instance of the application is installing an update into ";

// Two instances install the same update at once while further instances start (each start
// settles leftovers beside the install folder). Whatever the order, the install path holds a
// program at every instant, an install either succeeds with the whole update in place or is
// refused because the other one runs, and nothing is left beside the folder.
TEST_F(UpdateInstances, InstallingAndStartingAtOnceLeaveAWholeProgram) {
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread watcher([&] {
    struct stat st;
    while (!done)
      if (::stat(installed.program_path().c_str(), &st) != 0) ++missing;
  });
  for (int round = 0; round < 3; ++round) {
    const std::string what = "round " + std::to_string(round);
    auto first = start(), second = start();
    std::string answers[2];
    std::atomic<int> finished{0};
    std::thread installs[2] = {std::thread([&] { answers[0] = first->update(); ++finished; }),
                               std::thread([&] { answers[1] = second->update(); ++finished; })};
    int starts = 0;
    while (finished < 2) {
      start();
      ++starts;
    }
    for (auto& t : installs) t.join();
    int installed_count = 0;
    for (const std::string& answer : answers) {
      if (answer == "ok") ++installed_count;
      else EXPECT_TRUE(answer.starts_with(kAnotherInstall)) << what << ": " << answer;
    }
    EXPECT_GE(installed_count, 1) << what;
    expect_whole_update(what + " (" + std::to_string(starts) + " starts meanwhile)");
    EXPECT_TRUE(installed.leftovers().empty()) << what;
  }
  done = true;
  watcher.join();
  EXPECT_EQ(missing, 0) << "the install path was without its program";
}

// An instance killed half-way through its install leaves its staging folder; the next install
// of another instance settles it and installs the whole update.
TEST_F(UpdateInstances, AnInstallAfterAnInstanceWasKilledHalfWayIsWhole) {
  auto killed = start(), other = start();
  std::atomic<bool> answered{false};
  std::thread install([&] {
    (void)killed->update();
    answered = true;
  });
  // Killed as soon as its staging folder appears (or once it answered, when it was quicker).
  const auto staging_present = [&] {
    for (const auto& e : fs::directory_iterator(installed.dir.path()))
      if (e.path().filename().string().starts_with(".app.swap-new")) return true;
    return false;
  };
  while (!staging_present() && !answered) {
  }
  killed->stop(SIGKILL);
  install.join();
  EXPECT_EQ(other->update(), "ok");
  expect_whole_update("after the kill");
  EXPECT_TRUE(installed.leftovers().empty());
}

// Once an update exchanged the install folder and removed the old one, /proc/self/exe names the
// removed folder; the running instance still finds its resources at the install path until it
// restarts.
TEST_F(UpdateInstances, ResourcesAreReadFromTheInstallPathAfterAnUpdate) {
  const fs::path app = files / "app", next = files / "next";
  for (const auto& [folder, language] : {std::pair{app, "old"}, std::pair{next, "new"}}) {
    fs::create_directories(folder);
    fs::copy_file(qmtest::binary("quillmarsh-testhost"), folder / "quillmarsh-testhost");
    files.write((folder.filename() / "resources/i18n/languages.json").string(), Json{{"en", language}}.dump());
  }
  auto instance = start(app / "quillmarsh-testhost");
  const Json languages = {{"action", "i18n.load.languages"}, {"params", "{}"}};
  const auto content = [&] {
    const Json answer = instance->ipc("action_call", languages);
    if (!answer.contains("ok")) return answer.dump();
    return Json::parse(answer["ok"].get<std::string>())["content"].dump();
  };
  ASSERT_EQ(content(), R"({"en":"old"})");

  ASSERT_EQ(::renameat2(AT_FDCWD, app.c_str(), AT_FDCWD, next.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
  fs::remove_all(next);
  EXPECT_EQ(content(), R"({"en":"new"})");
}

}  // namespace
