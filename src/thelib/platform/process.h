#pragma once
// Starting programs: the one place where the core creates processes.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "thelib/result.h"

namespace thelib::process {

struct Launch {
  std::string program;              // a path, or a name looked up in PATH when `search_path`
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
