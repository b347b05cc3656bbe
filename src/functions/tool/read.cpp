/*
 * Holds the registry of tool packages from the "executables" and "models" categories and answers
 * lookups against it. Loading takes the lock plainly and fails on poison. Lookups use
 * lock_with_retry and work on copies, so running a program or checking a file happens with no lock
 * held. check_tool_available writes back to the registry only to set the available flag after a
 * successful check.
 */
#include "functions/tool/read.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "functions/common/packages.h"
#include "thelib/log.h"
#include "thelib/platform/shell.h"

namespace functions::tool::read {
namespace {

constexpr const char* kLog = "project::functions::tool::read";
constexpr const char* kLockFailed = "Failed to acquire lock TOOL_FUNCTIONS";

// One entry, copied under the poisoned-lock retry; the lock is never held while a tool runs.
thelib::Result<std::optional<ToolFunction>> copy_tool(const std::string& id) {
  // An unknown id gives an empty optional, not an error, so each caller chooses its own message.
  auto map = thelib::lock_with_retry(TOOL_FUNCTIONS());
  if (!map) return thelib::fail(kLockFailed);
  auto it = (*map)->find(id);
  if (it == (*map)->end()) return std::optional<ToolFunction>();
  return std::optional<ToolFunction>(it->second);
}

}  // namespace

thelib::Guarded<ToolFunctionMap>& TOOL_FUNCTIONS() {
  static auto* map = new thelib::Guarded<ToolFunctionMap>();
  return *map;
}

thelib::Status load_tools() {
  {
    auto map = TOOL_FUNCTIONS().lock();
    if (map.poisoned()) return thelib::fail(common::kPoisonedLock);
    // The map is emptied before either category loads, so a tool removed from disk disappears. If
    // the first category fails, the second is not loaded.
    map->clear();
  }
  QM_TRY(load_tool_functions("executables", "tool.exe"));
  return load_tool_functions("models", "tool.model");
}

thelib::Status load_tool_functions(const std::string& category, const std::string& type) {
  LOG_DEBUG(kLog, "Loading {} tool functions", category);
  QM_TRY_ASSIGN(packages, common::read_category(category, type, "tool.js", kLog));
  auto kept = common::accepted_packages<ToolFunction>(packages, kLog);
  {
    auto map = TOOL_FUNCTIONS().lock();
    if (map.poisoned()) return thelib::fail(common::kPoisonedLock);
    // The ids of the two categories carry different prefixes, so loading the second never replaces
    // entries of the first.
    for (auto& t : kept) {
      std::string id = t.name;
      map->insert_or_assign(std::move(id), std::move(t));
    }
  }
  LOG_INFO(kLog, "Loaded {} {} tool functions", kept.size(), category);
  return {};
}

thelib::Result<ToolFunctionMap> copy_tool_functions() {
  auto map = thelib::lock_with_retry(TOOL_FUNCTIONS());
  if (!map) return thelib::fail(kLockFailed);
  return ToolFunctionMap(**map);
}

thelib::Result<std::string> get_bin_path(const std::string& id) {
  QM_TRY_ASSIGN(tool, copy_tool(id));
  if (tool) return tool->bin_path;
  LOG_ERROR(kLog, "Not found tool bin path for: {}", id);
  return thelib::fail("Not found tool bin path for: " + id);
}

thelib::Result<bool> check_tool_available(const std::string& id) {
  LOG_DEBUG(kLog, "Checking tool available: {}", id);
  QM_TRY_ASSIGN(tool, copy_tool(id));
  if (!tool) {
    LOG_DEBUG(kLog, "Not found tool: {} in TOOL_FUNCTIONS", id);
    return false;
  }
  // A cached success skips the check. A failed check is not cached, so it runs again on every
  // call.
  if (tool->available) return true;
  auto bin_path = get_bin_path(id);
  if (!bin_path) return false;
  if (tool->func_type == "tool.exe") {
    // The program runs with its version arguments, and any failure reported by exec_command counts
    // as not available rather than as an error.
    if (!thelib::shell::exec_command(*bin_path, tool->bin_version_args)) return false;
  } else if (tool->func_type == "tool.model") {
    struct stat st;
    if (::stat(bin_path->c_str(), &st) != 0) return false;
  }
  auto map = thelib::lock_with_retry(TOOL_FUNCTIONS());
  if (!map) return thelib::fail(kLockFailed);
  // A reload in between may have dropped the tool; then nothing is marked.
  if (auto it = (*map)->find(id); it != (*map)->end()) it->second.available = true;
  return true;
}

thelib::Result<std::string> get_available_bin_path(const std::string& id) {
  QM_TRY_ASSIGN(available, check_tool_available(id));
  // If a reload drops the tool between this check and get_bin_path, the answer is the "Not found
  // tool bin path" error.
  if (!available) return thelib::fail("Tool `" + id + "` not available, please install it first.");
  return get_bin_path(id);
}

}  // namespace functions::tool::read
