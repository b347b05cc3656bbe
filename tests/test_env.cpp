/*
 * Sets up a per-process sandbox for tests and the helpers that use it. run_root makes one folder
 * per process, named from the pid and a random number. The global Environment points HOME and
 * XDG_DATA_HOME into that folder before any test and deletes it after all tests, and each TempDir
 * is a numbered subfolder of it. The other helpers run programs with captured output, copy log
 * records into memory, build fixture folders shared per source version, and run calls in forked
 * children under an address-space cap that then applies only to the child.
 */
#include "test_env.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace qmtest {
namespace fs = std::filesystem;

namespace {

fs::path run_root() {
  // Computed once on first call, so every TempDir, SetUp and TearDown use one folder; the random
  // part keeps a reused pid from landing in an old run's folder.
  static const fs::path root = [] {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() / ("quillmarsh-test-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(rd()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// Every test process points HOME and the data folder at its own folder and never touches the
// user's; the time zone is fixed so time stamps are predictable.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path root = run_root();
    fs::create_directories(root / "home");
    fs::create_directories(root / "data");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QUILLMARSH_LOG", "info", 1);
    // setenv alone does not make the C library re-read TZ; tzset applies UTC at once.
    tzset();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(run_root(), ec);
  }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The atomic counter names folders t0, t1, t2 within the run, so TempDirs made on several
  // threads never share a path.
  path_ = run_root() / ("t" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so they can go.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Permission is added while the iterator stands on a folder, before increment descends into
    // it, so a folder left unreadable can still be listed and emptied; links are skipped because
    // fs::permissions follows them and would change a target outside the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(std::string_view relative, std::string_view bytes) const {
  fs::path p = path_ / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

fs::path app_data_dir() { return fs::path(std::getenv("XDG_DATA_HOME")) / "Quillmarsh"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Held by both the LogCapture and the capture callback, so the callback never touches freed
// memory; the mutex orders the callback's appends against records().
struct LogCapture::Shared {
  std::mutex mutex;
  std::vector<Record> records;
};

LogCapture::LogCapture(std::string_view spec) : shared_(std::make_shared<Shared>()) {
  TempDir* dir = new TempDir();  // the logger keeps writing there until reset; freed with the run folder
  (void)thelib::logger::setup_logger_in(dir->path() / "logs", spec);
  auto shared = shared_;
  thelib::logger::set_capture([shared](thelib::logger::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(shared->mutex);
    shared->records.push_back({level, std::string(target), std::string(message)});
  });
}

LogCapture::~LogCapture() {
  // The callback is removed before the logger is reset, so no record reaches this capture while it
  // is being destroyed.
  thelib::logger::set_capture({});
  thelib::logger::reset_logger();
}

std::vector<LogCapture::Record> LogCapture::records() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->records;
}

int LogCapture::count(thelib::logger::Level level, std::string_view part) const {
  int n = 0;
  for (const auto& r : records())
    if (r.level == level && r.message.find(part) != std::string::npos) ++n;
  return n;
}

bool LogCapture::contains(thelib::logger::Level level, std::string_view part) const { return count(level, part) > 0; }

fs::path generated_fixtures(std::string_view name, const std::vector<std::string>& sources,
                            const std::vector<std::string>& command, const std::string& ready) {
  std::string texts;
  for (const auto& source : sources) texts += read_file(fs::path(QM_SOURCE_DIR) / source);
  // The version is a hash of every source's text taken together, so editing the generator or any
  // listed file selects a new folder such as test-fixtures/zip-<hash>.
  const std::string version = std::to_string(std::hash<std::string>{}(texts));
  const fs::path done = fs::path(QM_BINARY_DIR) / "test-fixtures" / (std::string(name) + "-" + version);
  if (fs::exists(done / ready)) return done;
  // Several test processes may get here at once: each builds its own copy and the first
  // rename wins.
  TempDir scratch;
  const fs::path built = scratch / name;
  std::vector<std::string> argv = command;
  argv.push_back((fs::path(QM_SOURCE_DIR) / sources.front()).string());
  argv.push_back(built.string());
  auto made = run(argv);
  if (made.code != 0) ADD_FAILURE() << "fixture generator failed: " << made.err;
  fs::create_directories(done.parent_path());
  std::error_code ec;
  // The error is ignored: when another process's folder already stands at `done` the rename fails,
  // scratch deletes this copy, and the check below accepts the folder that won.
  fs::rename(built, done, ec);
  if (!fs::exists(done / ready)) ADD_FAILURE() << "no fixtures at " << done;
  return done;
}

EnvOverride::EnvOverride(const char* name, const char* value) : name_(name) {
  // A set but empty value is saved too, so the destructor removes the variable only when it was
  // absent.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

EnvOverride::~EnvOverride() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string binary(std::string_view name) { return std::string(QM_BINARY_DIR) + "/" + std::string(name); }

Run run(const std::vector<std::string>& argv, std::string_view input) {
  Run result;
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps every pipe end out of the child except those duplicated onto 0, 1 and 2, which
  // dup2 leaves open; result.code stays -1 when setup fails.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copies of the child's ends are already closed, so the reads below see end-of-file
  // once the child exits.
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return result;
  }
  std::string_view pending = input;
  int in_fd = in[1];
  if (pending.empty()) ::close(in_fd), in_fd = -1;
  bool out_open = true, err_open = true;
  // Input is fed while both outputs are drained, so a child blocked on a full output pipe cannot
  // stall the feeding.
  while (out_open || err_open || in_fd >= 0) {
    pollfd p[3];
    int n = 0;
    if (out_open) p[n++] = {out[0], POLLIN, 0};
    if (err_open) p[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
    ::poll(p, n, -1);
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, pending.data(), pending.size());
        if (w > 0) pending.remove_prefix(static_cast<std::size_t>(w));
        if (w < 0 || pending.empty()) ::close(in_fd), in_fd = -1;
        continue;
      }
      char buf[65536];
      ssize_t r = ::read(p[i].fd, buf, sizeof buf);
      std::string& sink = p[i].fd == out[0] ? result.out : result.err;
      if (r > 0) sink.append(buf, static_cast<std::size_t>(r));
      else if (p[i].fd == out[0]) out_open = false;
      else err_open = false;
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is reported as 128 plus the signal, e.g. 137 for SIGKILL.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<pid_t> children() {
  std::vector<pid_t> pids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid; list >> pid;) pids.push_back(pid);
  }
  return pids;
}

namespace {

// Lets this process's address space grow by `headroom` bytes from its present size, no more.
void cap_address_space(std::size_t headroom) {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  statm >> pages;
  // statm starts with the total size in pages; e.g. 50,000 pages of 4096 bytes plus 1 MiB of
  // headroom gives a limit of 205,848,576 bytes.
  const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + headroom;
  // Both limits are lowered, and an unprivileged process cannot raise the hard one again, which is
  // why only forked children call this.
  const struct rlimit rl{limit, limit};
  ::setrlimit(RLIMIT_AS, &rl);
}

}  // namespace

std::optional<std::string> answer_within_memory(std::size_t headroom, const std::function<std::string()>& call) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    cap_address_space(headroom);
    // Whatever happens, the child ends here and never goes back to run the parent's tests.
    try {
      const std::string answer = call();
      const bool written = ::write(pipe_fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
      ::_exit(written ? 0 : 1);
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[4096];
  // The write end was closed above, so the loop ends when the child exits; after a failed fork
  // there is no writer and it ends at once.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return answer;
}

std::optional<bool> answers_when_no_thread_starts(const std::function<std::string()>& call) {
  const pid_t child = ::fork();
  if (child == 0) {
    cap_address_space(1 << 20);
    const std::string answer = call();
    // Exit 77 marks an empty answer, which the parent reports as nothing; otherwise 0 means one of
    // the two accepted texts and 1 anything else, with the answer printed to stderr for diagnosis.
    if (answer.empty()) ::_exit(77);
    std::fprintf(stderr, "answer: %s\n", answer.c_str());
    ::_exit(answer == "Resource temporarily unavailable (os error 11)" ? 0
           : answer == "Cannot allocate memory (os error 12)"         ? 0
                                                                        : 1);
  }
  int status = 0;
  // A crash or kill counts as a wrong answer rather than as unknown.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
  if (WEXITSTATUS(status) == 77) return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

}  // namespace qmtest
