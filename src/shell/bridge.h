#pragma once
// The narrow interface between the front end and the shell: every invoke(command, args) of the page
// arrives here, from the GTK window or from the loopback test host, and is answered the same way.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "shell/updater.h"
#include "thelib/result.h"

namespace shell {

using Json = nlohmann::json;
// Core commands answer their reply text as a JSON string; plugin commands answer any JSON value.
using Answer = thelib::Result<Json>;
using Respond = std::function<void(Answer)>;

// The core's command handler, handed in by the composition root: false when the command is not its own.
using CoreHandler =
    std::function<bool(const std::string&, const Json&, std::function<void(thelib::Result<std::string>)>)>;

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  bool save = false;
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::string title;
  std::string default_path;
};
// The "options" member of "plugin:dialog|open"/"save"; absent members take their defaults.
thelib::Result<DialogOptions> parse_dialog_options(const Json& args, bool save);

// What a backend (the window, the test host) does for the bridge.
class Backend {
 public:
  virtual ~Backend() = default;
  // Runs the function on the backend's UI thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Calls the page's window.__QUILLMARSH_EVENT__(event, payload).
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Answers a path, a list of paths, or null when cancelled.
  virtual void show_dialog(const DialogOptions& options, Respond respond) = 0;
  // Starts the program as a new instance of the application and closes this one.
  virtual thelib::Status restart(const std::string& program) = 0;
};

class Bridge {
 public:
  // The backend and the context must outlive every call, answers of calls still running included.
  Bridge(Backend& backend, const AppContext& context, std::string shell_version, CoreHandler core);

  // The application shell's plugins: a granted command of a plugin that was not registered is
  // unavailable. The core groups (app, event, resources …) are always there.
  thelib::Status register_plugin(const std::string& name, const Json& config = nullptr);
  bool has_plugin(const std::string& name) const;

  // Called on the backend's UI thread; respond runs exactly once, on that thread as well.
  void invoke(const std::string& window_label, const std::string& command, const Json& args, Respond respond);

 private:
  // One plugin command's call: `respond` is taken by a command that answers later.
  struct PluginCall {
    const std::string& command;  // "plugin:<group>|<name>"
    const std::string& name;
    const Json& args;
    Respond& respond;
  };
  using PluginCommand = Answer (*)(Bridge&, const PluginCall&);
  // Keyed "<group>|<name>", or "<group>|*" for the rest of a group.
  static const std::unordered_map<std::string, PluginCommand>& plugin_commands();
  static Answer emit_event(Bridge& b, const PluginCall& call);
  static Answer updater_call(Bridge& b, const PluginCall& call);
  std::shared_ptr<Updater> updater() const;
  Answer plugin_call(const std::string& group, const std::string& name, const Json& args, Respond& respond);

  Backend& backend_;
  const AppContext& context_;
  std::string shell_version_;
  CoreHandler core_;
  mutable std::mutex mutex_;
  std::map<std::string, Json> plugins_;
  std::shared_ptr<Updater> updater_;
  std::map<std::int64_t, std::string> listeners_;
  std::int64_t next_listener_ = 1;
};

inline constexpr const char* kUpdaterUnavailable = "self-update is not available in this build";

// The locale in BCP 47 form ("en-US") from the environment's locale settings; null for C/POSIX.
Json locale_tag();

}  // namespace shell
