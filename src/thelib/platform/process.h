#pragma once
// Starting programs: the one place where the core creates processes.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "thelib/result.h"

namespace thelib::process {

struct Launch {
  std::string program;              // a path, or a name looked up in PATH when `search_path`
  std::string name = {};            // the program's own name (argv[0]) when not `program`
  std::vector<std::string> arguments;
  bool search_path = false;
  bool null_stdin = false;          // standard input from /dev/null instead of this process's
  int stdin_fd = -1;                // where standard input comes from, when not -1
  bool new_session = false;         // a session of its own: no terminal, its group killable as one
  int stdout_fd = -1;               // where standard output goes; -1: /dev/null
  int stderr_fd = -1;               // the same for standard error
};

// Starts the program without a shell and answers its process id; the caller waits for it.
Result<pid_t> spawn(const Launch& launch);

// How a child is run from its start to its end, and when it is stopped before.
struct Run {
  Launch launch;  // its standard output and error go to pipes of `run`
  // Written to the child's standard input, which is then closed; absent: as `launch` says.
  std::optional<std::string_view> input = {};
  std::chrono::milliseconds time_limit{0};  // zero: none
  // A stop ends the child's whole process group (it leads one with `launch.new_session`): a login
  // shell's profile can start programs that would hold its output open; otherwise the child alone.
  bool stop_group = false;
  std::size_t max_output = SIZE_MAX;  // standard output beyond this stops the child
  std::size_t keep_errors = SIZE_MAX; // standard error beyond this is read and dropped
  std::uint64_t max_resident = 0;     // resident bytes that stop the child; zero: not watched
};

enum class Stopped { no, time_limit, output_limit, memory_limit };

struct Finished {
  int status = 0;  // as waitpid answers it
  std::string out;
  std::string err;
  Stopped stopped = Stopped::no;
};

// Starts the child, feeds its input, reads both outputs while it runs (either side may block the
// other otherwise) and reaps it: at its exit, or right after a stop (SIGKILL). Output that a
// grandchild keeps open is read as far as it is there at the child's exit, never waited for.
Result<Finished> run(const Run& run);

// The resident memory of a process in bytes; 0 when it cannot be read.
std::uint64_t resident_bytes(pid_t pid);

// Starts the program as a new process that is not a child of this one (a restart must survive the
// child clean-up that runs when the window closes); fails when it cannot be executed.
Status spawn_detached(const std::string& program);
// The running executable, also after it has been replaced on disk.
Result<std::string> current_exe();

// Appends what a child's non-blocking output pipe holds now to `out`, keeping at most `cap`
// bytes there (the rest is read and dropped, so the child never blocks on a full pipe). False once
// the pipe has reached its end or failed.
bool read_available(int fd, std::string& out, std::size_t cap = SIZE_MAX);

}  // namespace thelib::process
