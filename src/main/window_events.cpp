#include "main/window_events.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <fstream>

#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/text/strings.h"

namespace entry {

bool parse_proc_stat(std::string_view line, ProcessEntry& out) {
  // "PID (NAME) STATE PPID ...": the name may itself hold spaces and parentheses, so it ends at the
  // last ")".
  const std::size_t open = line.find(" (");
  const std::size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  int pid = 0, parent = 0;
  if (std::from_chars(line.data(), line.data() + open, pid).ec != std::errc()) return false;
  std::string_view rest = line.substr(close + 1);
  // rest: " S PPID ..."
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return false;
  rest.remove_prefix(3);
  if (std::from_chars(rest.data(), rest.data() + rest.size(), parent).ec != std::errc()) return false;
  out.pid = pid;
  out.parent = parent;
  out.name = thelib::utf8_lossy(line.substr(open + 2, close - open - 2));
  return true;
}

std::vector<ProcessEntry> process_snapshot() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;  // the process ended meanwhile
    ProcessEntry process;
    if (parse_proc_stat(line, process)) out.push_back(std::move(process));
  }
  ::closedir(dir);
  return out;
}

void handle_window_event(std::string_view window_label, WindowEvent event) {
  if (event != WindowEvent::Destroyed) return;
  LOG_INFO("project", "Closing app, kill all child processes...");
  // Writers still running end with the process: their temporary files go now.
  thelib::remove_pending_files();
  const pid_t self = ::getpid();
  LOG_INFO("project", "Current process id: {}", self);
  // Only direct children: a child's own children are its business.
  for (const ProcessEntry& process : process_snapshot()) {
    if (process.parent != self) continue;
    ::kill(process.pid, SIGKILL);
    LOG_INFO("project", "Killed child process: {}, {}", process.pid, process.name);
  }
}

}  // namespace entry
