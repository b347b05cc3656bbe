#pragma once
// Helpers for tests: a temporary folder, and the process environment pointed at it.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/log.h"

namespace qmtest {

// A fresh folder, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes a file (parents created) and answers its path.
  std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The application-data folder of the test run (XDG_DATA_HOME points into the run's folder).
std::filesystem::path app_data_dir();
std::string read_file(const std::filesystem::path& path);

// Collects log records while alive.
class LogCapture {
 public:
  struct Record {
    thelib::logger::Level level;
    std::string target;
    std::string message;
  };
  explicit LogCapture(std::string_view spec = "debug");
  ~LogCapture();
  std::vector<Record> records() const;
  bool contains(thelib::logger::Level level, std::string_view message_part) const;
  int count(thelib::logger::Level level, std::string_view message_part) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A built program of the project, in the build folder.
std::string binary(std::string_view name);

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};
// Runs a program with arguments and optional standard input, capturing both outputs.
Run run(const std::vector<std::string>& argv, std::string_view input = {});

// The folder written by a checked-in fixture generator (run as `command... script folder`, the
// script first of `sources`, all relative to the source tree) that leaves `ready` in it last. It
// is built once per version of those files and shared by the test processes of a build.
std::filesystem::path generated_fixtures(std::string_view name, const std::vector<std::string>& sources,
                                         const std::vector<std::string>& command = {"python3"},
                                         const std::string& ready = "manifest.json");
// Runs `call` in a forked child whose address space may grow by `headroom` bytes at most, and
// answers what it returned; nothing when the child did not finish, as when an allocation beyond
// the cap ended it.
std::optional<std::string> answer_within_memory(std::size_t headroom, const std::function<std::string()>& call);
// Runs `call` in a forked child with no room left for another thread's stack, as when the system's
// thread limit is reached; the child answers whether the call answered the system's text for a
// thread that cannot start. Nothing when it could not tell: nothing answered, because workers
// the child believes idle (inherited from this process) took the task.
std::optional<bool> answers_when_no_thread_starts(const std::function<std::string()>& call);

// The processes this one has started and not yet reaped.
std::vector<pid_t> children();

// Sets (or, with nullptr, removes) an environment variable for one scope.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value);
  ~EnvOverride();
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qmtest
