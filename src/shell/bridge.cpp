/*
 * Routes every command the page sends. A command without the "plugin:" prefix goes to the core
 * handler, and its reply is posted back to the backend's UI thread as a JSON string. A prefixed
 * command must first pass the permission check. It is then split into group and name and looked up
 * in a static table of function pointers, keyed "group|name", with "group|*" as the fallback.
 * Registered plugin configs, the updater and the event listener ids are shared state guarded by
 * one mutex. Handlers that answer later take the respond callback out of the PluginCall and leave
 * it null, so invoke does not answer a second time.
 */
#include "shell/bridge.h"

#include <cstdlib>

#include "shell/permissions.h"
#include "thelib/log.h"
#include "thelib/platform/process.h"
#include "thelib/platform/sys.h"
#include "thelib/runtime.h"

namespace shell {
namespace {

constexpr const char* kLog = "project::shell::bridge";

// These groups count as present without register_plugin, so has_plugin is true for them even when
// plugins_ is empty; "dialog", "os", "process" and "updater" are not among them and answer as
// unavailable until registered.
bool is_core_group(const std::string& group) {
  for (const char* core : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    if (group == core) return true;
  return false;
}

// For example "plugin:foo|bar" gives "plugin:foo|bar is not available in this build".
thelib::Error not_available(const std::string& command) { return thelib::fail(command + " is not available in this build"); }

// A member that may be absent or null; present with another type is an error naming it.
template <class T>
thelib::Status read_optional(const Json& object, const char* key, const char* type_name, T& out) {
  // An absent or null member leaves `out` untouched, so the default set in DialogOptions stays.
  // get<T> throws on a type mismatch, including a list whose elements are not all texts, and that
  // becomes an error naming the key and the expected type.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  try {
    out = it->get<T>();
  } catch (const Json::exception&) {
    return thelib::fail(std::string("invalid dialog option `") + key + "`: " + type_name + " expected");
  }
  return {};
}

}  // namespace

// Non-object args fail, while missing or null "options" yields the defaults with only `save` set.
// For example {"options":{"multiple":true}} gives multiple=true with the other fields at their
// defaults.
thelib::Result<DialogOptions> parse_dialog_options(const Json& args, bool save) {
  DialogOptions options;
  options.save = save;
  if (!args.is_object()) return thelib::fail("invalid args for the dialog: an object is required");
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return options;
  const Json& o = *it;
  if (!o.is_object()) return thelib::fail("invalid dialog options: an object is required");
  // The first member of the wrong type ends parsing with its error, so the members after it are
  // not read.
  QM_TRY(read_optional(o, "multiple", "a boolean", options.multiple));
  QM_TRY(read_optional(o, "directory", "a boolean", options.directory));
  QM_TRY(read_optional(o, "title", "a text", options.title));
  QM_TRY(read_optional(o, "defaultPath", "a text", options.default_path));
  auto filters = o.find("filters");
  if (filters != o.end() && !filters->is_null()) {
    if (!filters->is_array()) return thelib::fail("invalid dialog option `filters`: a list expected");
    for (const Json& f : *filters) {
      DialogFilter filter;
      // A filter with neither "name" nor "extensions" is still appended, with an empty name and an
      // empty list.
      if (!f.is_object()) return thelib::fail("invalid dialog option `filters`: a list of objects expected");
      QM_TRY(read_optional(f, "name", "a text", filter.name));
      QM_TRY(read_optional(f, "extensions", "a list of texts", filter.extensions));
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

// The first non-empty variable in the order LC_ALL, LC_MESSAGES, LANG wins, and when none is set
// the answer is null.
Json locale_tag() {
  const char* value = nullptr;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return nullptr;
  std::string tag = value;
  // Drops the codeset and modifier, so "de_DE.UTF-8@euro" becomes "de_DE", then "de-DE" below;
  // "C.UTF-8" becomes "C" and answers null. When neither character occurs, find_first_of gives
  // npos and the whole text is kept.
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return nullptr;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

Bridge::Bridge(Backend& backend, const AppContext& context, std::string shell_version, CoreHandler core)
    : backend_(backend), context_(context), shell_version_(std::move(shell_version)), core_(std::move(core)) {}

// The Updater is built and recover() runs before the lock is taken, so that work never holds the
// mutex. A settings error returns before anything is stored. Registering a name again replaces its
// config, and for "updater" it also replaces or clears updater_.
thelib::Status Bridge::register_plugin(const std::string& name, const Json& config) {
  std::shared_ptr<Updater> updater;
  if (name == "updater") {
    QM_TRY_ASSIGN(settings, Updater::settings_from(config, context_.version.to_string()));
    // A build without an update key could not check what it installs: the plugin stays unavailable.
    if (!settings.pubkey.empty()) {
      updater = std::make_shared<Updater>(std::move(settings));
      updater->recover();
    }
  }
  // With an empty pubkey the config is still stored, so has_plugin("updater") is true while
  // updater_ is null, and updater commands answer kUpdaterUnavailable.
  std::lock_guard lock(mutex_);
  plugins_[name] = config;
  if (name == "updater") updater_ = std::move(updater);
  return {};
}

bool Bridge::has_plugin(const std::string& name) const {
  // The core groups are a fixed list, so they are checked without the lock.
  if (is_core_group(name)) return true;
  std::lock_guard lock(mutex_);
  return plugins_.count(name) > 0;
}

void Bridge::invoke(const std::string& window_label, const std::string& command, const Json& args, Respond respond) {
  constexpr std::string_view prefix = "plugin:";
  // compare with a length larger than the command simply compares unequal, so short commands fall
  // into the core branch.
  if (command.compare(0, prefix.size(), prefix) != 0) {
    // The core answers its asynchronous commands from a runtime thread; the answer goes back to the
    // UI thread before it touches the page.
    Backend& backend = backend_;
    // `backend` is captured by reference, which relies on the constructor's rule that the backend
    // outlives running calls. The reply text becomes a JSON string, not parsed JSON.
    auto deliver = [&backend, respond](thelib::Result<std::string> reply) {
      backend.post([respond, reply = std::move(reply)]() {
        respond(reply ? Answer(Json(*reply)) : Answer(thelib::fail(reply.error())));
      });
    };
    // An empty handler, or one that returns false, answers "Command <command> not found" at once.
    if (!core_ || !core_(command, args, deliver)) respond(thelib::fail("Command " + command + " not found"));
    return;
  }
  // The permission check runs before the command is split, and the refusal reason is both logged
  // and returned as the answer.
  if (auto granted = permissions::check(window_label, command); !granted) {
    LOG_WARN(kLog, "Refused {}", granted.error());
    respond(std::move(granted).take_error());
    return;
  }
  const std::string rest = command.substr(prefix.size());
  // Without a '|', bar is npos, so bar + 1 wraps to 0. For example "plugin:app" gives group "app"
  // and name "app", finds neither "app|app" nor "app|*", and answers not available.
  const std::size_t bar = rest.find('|');
  const std::string group = rest.substr(0, bar), name = rest.substr(bar + 1);
  LOG_DEBUG(kLog, "plugin command {}", command);
  if (!has_plugin(group)) {
    respond(not_available(command));
    return;
  }
  // Null args become {} so handlers can call find. Other non-object args pass through unchanged.
  // respond is passed by reference so a handler can take it.
  Answer answer = plugin_call(group, name, args.is_null() ? Json::object() : args, respond);
  // A null respond means the plugin took it over and answers later.
  if (respond) respond(std::move(answer));
}

namespace {

// The plugins' event commands all name their event first.
thelib::Result<std::string> event_of(const std::string& command, const Json& args) {
  // With non-object args, find would not be meaningful, so this check comes first.
  if (!args.is_object()) return thelib::fail("invalid args for " + command + ": an object is required");
  auto event = args.find("event");
  if (event == args.end() || !event->is_string() || event->get<std::string>().empty())
    return thelib::fail("invalid args `event` for command " + command + ": a non-empty text is required");
  return event->get<std::string>();
}

}  // namespace

// Returns a copy of the shared pointer, so a caller keeps its updater alive even if
// register_plugin replaces it meanwhile.
std::shared_ptr<Updater> Bridge::updater() const {
  std::lock_guard lock(mutex_);
  return updater_;
}

const std::unordered_map<std::string, Bridge::PluginCommand>& Bridge::plugin_commands() {
  // Built once on first use, which C++ makes thread-safe for function-local statics. The lambdas
  // capture nothing, so they convert to PluginCommand pointers, and they reach private members
  // because they are defined inside a member function.
  static const std::unordered_map<std::string, PluginCommand> table = {
      {"app|name", [](Bridge& b, const PluginCall&) -> Answer { return Json(b.context_.product_name); }},
      {"app|version", [](Bridge& b, const PluginCall&) -> Answer { return Json(b.context_.version.to_string()); }},
      {"app|shell_version", [](Bridge& b, const PluginCall&) -> Answer { return Json(b.shell_version_); }},

      {"event|listen",
       [](Bridge& b, const PluginCall& call) -> Answer {
         QM_TRY_ASSIGN(event, event_of(call.command, call.args));
         std::lock_guard lock(b.mutex_);
         // Ids start at 1 and only grow, so an erased id is never handed out again. Only the
         // id-to-event mapping is kept here.
         const std::int64_t id = b.next_listener_++;
         b.listeners_[id] = event;
         return Json(id);
       }},
      {"event|unlisten",
       [](Bridge& b, const PluginCall& call) -> Answer {
         // The event must be valid even though only the id is used. An unknown id is silently
         // ignored and still answers null.
         QM_TRY(event_of(call.command, call.args));
         auto id = call.args.find("eventId");
         if (id == call.args.end() || !id->is_number_integer())
           return thelib::fail("invalid args `eventId` for command " + call.command + ": an integer is required");
         std::lock_guard lock(b.mutex_);
         b.listeners_.erase(id->get<std::int64_t>());
         return Json(nullptr);
       }},
      {"event|emit", &Bridge::emit_event},
      {"event|emit_to", &Bridge::emit_event},
      // An unknown event command still has its event checked first.
      {"event|*",
       [](Bridge&, const PluginCall& call) -> Answer {
         QM_TRY(event_of(call.command, call.args));
         return not_available(call.command);
       }},

      {"resources|close",
       [](Bridge&, const PluginCall& call) -> Answer {
         // For example {"rid":3} answers "resource id 3 is invalid", while a missing, non-integer
         // or non-object rid gives the argument error instead.
         auto rid = call.args.is_object() ? call.args.find("rid") : call.args.end();
         if (rid == call.args.end() || !rid->is_number_integer())
           return thelib::fail("invalid args `rid` for command " + call.command + ": an integer is required");
         // The shell holds no resources yet (the self-update's handles are the only kind there will be).
         return thelib::fail("resource id " + std::to_string(rid->get<std::int64_t>()) + " is invalid");
       }},

      {"dialog|*",
       [](Bridge& b, const PluginCall& call) -> Answer {
         // Only the name "save" selects a save dialog, and every other dialog command opens one.
         // After respond moves to the backend it is set to null, so the null returned here is
         // discarded by invoke.
         auto options = parse_dialog_options(call.args, call.name == "save");
         if (!options) return thelib::fail(options.error());
         b.backend_.show_dialog(*options, std::move(call.respond));
         call.respond = nullptr;
         return Json(nullptr);
       }},

      {"os|platform", [](Bridge&, const PluginCall&) -> Answer { return Json(thelib::sys::get_platform()); }},
      {"os|arch", [](Bridge&, const PluginCall&) -> Answer { return Json(thelib::sys::get_arch()); }},
      {"os|family", [](Bridge&, const PluginCall&) -> Answer { return Json("unix"); }},
      {"os|os_type", [](Bridge&, const PluginCall&) -> Answer { return Json(thelib::sys::get_platform()); }},
      {"os|version", [](Bridge&, const PluginCall&) -> Answer { return Json(thelib::sys::get_platform_version()); }},
      {"os|exe_extension", [](Bridge&, const PluginCall&) -> Answer { return Json(""); }},
      {"os|locale", [](Bridge&, const PluginCall&) -> Answer { return locale_tag(); }},

      {"process|restart",
       [](Bridge& b, const PluginCall&) -> Answer {
         const auto updater = b.updater();
         // The updater may name a different program to start, and without an updater the running
         // executable is used.
         QM_TRY_ASSIGN(program, updater ? updater->program_to_restart() : thelib::process::current_exe());
         QM_TRY(b.backend_.restart(program));
         return Json(nullptr);
       }},

      {"updater|check", &Bridge::updater_call},
      {"updater|download_and_install", &Bridge::updater_call},
      {"updater|*", [](Bridge&, const PluginCall&) -> Answer { return thelib::fail(kUpdaterUnavailable); }},
  };
  return table;
}

Answer Bridge::emit_event(Bridge& b, const PluginCall& call) {
  QM_TRY_ASSIGN(event, event_of(call.command, call.args));
  // emit and emit_to take the same path, so no target member is read; a missing "payload" sends
  // null.
  b.backend_.emit(event, call.args.value("payload", Json(nullptr)));
  return Json(nullptr);
}

Answer Bridge::updater_call(Bridge& b, const PluginCall& call) {
  const auto updater = b.updater();
  // The updater is read once, and the task holds this same pointer even if registration changes
  // later.
  if (!updater) return thelib::fail(kUpdaterUnavailable);
  const std::string& name = call.name;
  // "check" reads no arguments, while "download_and_install" needs an integer "rid" and takes an
  // optional "onEvent" channel.
  std::int64_t rid = 0;
  Json channel = nullptr;
  if (name == "download_and_install") {
    auto it = call.args.find("rid");
    if (it == call.args.end() || !it->is_number_integer())
      return thelib::fail("invalid args `rid` for command " + call.command + ": an integer is required");
    rid = it->get<std::int64_t>();
    channel = call.args.value("onEvent", Json(nullptr));
  }
  // Both talk to the release server: off the UI thread, answered back on it. Shared: the task
  // answers the call, unless it never starts, and then this call does.
  Backend& backend = b.backend_;
  auto reply = std::make_shared<Respond>(std::move(call.respond));
  // Everything the task needs is copied into the closure, except the backend, which outlives
  // calls.
  auto started = thelib::runtime::spawn([&backend, updater, name, rid, channel, reply]() {
    Answer answer = Json(nullptr);
    if (name == "check") {
      answer = updater->check();
    } else {
      // Progress goes to the page's channel; without one (null) nothing is sent.
      auto progress = [&backend, channel](Json event) {
        if (channel.is_null()) return;
        // Each progress event gets the page's channel added, and it is emitted on the UI thread
        // because emit touches the view.
        event["channel"] = channel;
        backend.post([&backend, event = std::move(event)]() { backend.emit("updater-download", event); });
      };
      auto done = updater->download_and_install(rid, progress);
      if (!done) answer = thelib::fail(done.error());
    }
    // The answer travels back to the UI thread, and `mutable` lets it be moved into the respond
    // call.
    backend.post([reply, answer = std::move(answer)]() mutable { (*reply)(std::move(answer)); });
  });
  if (!started) {
    // The callback goes back into call.respond, so invoke answers the spawn error right away.
    call.respond = std::move(*reply);
    return thelib::fail(started.error());
  }
  call.respond = nullptr;
  return Json(nullptr);
}

// Exact "<group>|<name>" first, then the group's catch-all.
Answer Bridge::plugin_call(const std::string& group, const std::string& name, const Json& args, Respond& respond) {
  // The full command text is rebuilt for error messages. PluginCall holds references to locals
  // here, so a handler must not keep the call after it returns.
  const std::string command = "plugin:" + group + "|" + name;
  const PluginCall call{command, name, args, respond};
  const auto& table = plugin_commands();
  auto it = table.find(group + "|" + name);
  if (it == table.end()) it = table.find(group + "|*");
  if (it == table.end()) return not_available(command);
  return it->second(*this, call);
}

}  // namespace shell
