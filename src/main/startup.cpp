#include "main/startup.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/log_setup.h"
#include "app/resource.h"
#include "config/caller.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/net/pack_update.h"
#include "thelib/net/release.h"
#include "thelib/platform/process.h"
#include "thelib/platform/sys.h"
#include "thelib/svg/svg.h"
#include "thelib/text/strings.h"

namespace entry {
namespace {

constexpr int kShellTimeoutMs = 3000;
constexpr std::size_t kMaxShellOutput = 1 << 20;

// Runs the shell with a time limit, in a session of its own so that the limit also ends whatever
// its profile started; standard input from /dev/null so it cannot wait for a user.
std::optional<std::string> run_login_shell(const std::string& shell) {
  const std::string script = std::string("printf '%s\\n%s\\n%s\\n' ") + kPathBegin + " \"$PATH\" " + kPathEnd;
  auto done = thelib::process::run({.launch = {.program = shell,
                                               .arguments = {"-ilc", script},
                                               .null_stdin = true,
                                               .new_session = true},
                                    .time_limit = std::chrono::milliseconds(kShellTimeoutMs),
                                    .stop_group = true,
                                    .max_output = kMaxShellOutput,
                                    .keep_errors = 0});
  if (!done || done->stopped != thelib::process::Stopped::no) return std::nullopt;
  return std::move(done->out);
}

}  // namespace

std::optional<std::string> path_between_markers(const std::string& output) {
  std::size_t begin = output.find(std::string(kPathBegin) + "\n");
  if (begin == std::string::npos) return std::nullopt;
  begin += std::char_traits<char>::length(kPathBegin) + 1;
  std::size_t end = output.find(std::string("\n") + kPathEnd, begin);
  if (end == std::string::npos) return std::nullopt;
  std::string line = output.substr(begin, end - begin);
  if (line.empty() || line.find('\n') != std::string::npos || !thelib::is_valid_utf8(line)) return std::nullopt;
  return line;
}

void import_login_shell_path() {
  const char* shell = std::getenv("SHELL");
  if (!shell || *shell != '/') return;
  auto output = run_login_shell(shell);
  if (!output) return;
  if (auto path = path_between_markers(*output)) ::setenv("PATH", path->c_str(), 1);
}

void start_core(const std::string& shell_name, const std::string& shell_version) {
  if (auto logger = app::logger::setup_logger(); !logger) {
    // No sink is installed, so this record is lost, as the rest of the run's records are.
    LOG_ERROR("project", "Failed to setup logger: {}", logger.error());
  }
  LOG_INFO("project", "main start");
  thelib::remove_pending_files_on_signals();
  // Before an update can exchange the install folder: drawings then start the helper that belongs
  // to this program, until it restarts, and the resources are read from the install path.
  if (auto helper = thelib::svg::open_render_helper(); !helper) LOG_ERROR("project", "{}", helper.error());
  app::resource::find_exe_resources_dir();
  // The facts are gathered only when the line will be written.
  if (thelib::logger::enabled(thelib::logger::Level::Info, "project")) {
    auto exe_dir = thelib::sys::get_exe_dir();
    LOG_INFO("project", "Platform: {} {}, Architecture: {}, {} version: {},  Exe directory: {}",
             thelib::sys::get_platform(), thelib::sys::get_platform_version(), thelib::sys::get_arch(), shell_name,
             shell_version, exe_dir ? thelib::utf8_lossy(exe_dir->string()) : std::string("unknown"));
  }
  config::caller::load_user_config();
}

void store_app_version(const std::string& version) {
  if (!thelib::sys::set_app_version(version)) {
    LOG_ERROR("project", "Failed to lock APP_STATUS");
    return;
  }
  LOG_INFO("project", "App version: {}", version);
}

void recover_pack_updates() {
  for (auto target : {app::resource::get_function_dir_in_app_data(), app::resource::get_i18n_dir_in_app_data()})
    if (target) thelib::pack_update::recover_swap(*target);
}

std::string app_temp_dir() {
  auto data = app::resource::get_app_data_dir();
  return data ? (*data / ".temp").string() : std::string();
}

thelib::Status apply_harness_release_environment() {
  if (const char* url = std::getenv("QUILLMARSH_RELEASE_BASE_URL"); url && *url) {
    QM_TRY(thelib::net::set_release_base_url(url));
  }
  if (const char* ca = std::getenv("QUILLMARSH_CA_FILE"); ca && *ca) thelib::net::set_extra_ca_file(ca);
  return {};
}

}  // namespace entry
