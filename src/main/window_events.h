#pragma once
// The window-event handler: when the window is gone, the application's direct child processes go too.
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace entry {

enum class WindowEvent { CloseRequested, Destroyed };

void handle_window_event(std::string_view window_label, WindowEvent event);

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;
};
// A fresh snapshot of the system's processes with their parents and names, from /proc.
std::vector<ProcessEntry> process_snapshot();
// The fields of one /proc/PID/stat line; false when it does not parse.
bool parse_proc_stat(std::string_view line, ProcessEntry& out);

}  // namespace entry
