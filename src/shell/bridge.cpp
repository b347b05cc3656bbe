#include "shell/bridge.h"

#include <cstdlib>

#include "thelib/log.h"
#include "shell/permissions.h"
#include "thelib/platform/process.h"
#include "thelib/platform/sys.h"
#include "thelib/runtime.h"

namespace shell {
namespace {

constexpr const char* kLog = "project::shell::bridge";

bool is_core_group(const std::string& group) {
  for (const char* core : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    if (group == core) return true;
  return false;
}

thelib::Error not_available(const std::string& command) { return thelib::fail(command + " is not available in this build"); }

// A member that may be absent or null; present with another type is an error naming it.
template <class T>
thelib::Status read_optional(const Json& object, const char* key, const char* type_name, T& out) {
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

thelib::Result<DialogOptions> parse_dialog_options(const Json& args, bool save) {
  DialogOptions options;
  options.save = save;
  if (!args.is_object()) return thelib::fail("invalid args for the dialog: an object is required");
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return options;
  const Json& o = *it;
  if (!o.is_object()) return thelib::fail("invalid dialog options: an object is required");
  QM_TRY(read_optional(o, "multiple", "a boolean", options.multiple));
  QM_TRY(read_optional(o, "directory", "a boolean", options.directory));
  QM_TRY(read_optional(o, "title", "a text", options.title));
  QM_TRY(read_optional(o, "defaultPath", "a text", options.default_path));
  auto filters = o.find("filters");
  if (filters != o.end() && !filters->is_null()) {
    if (!filters->is_array()) return thelib::fail("invalid dialog option `filters`: a list expected");
    for (const Json& f : *filters) {
      DialogFilter filter;
      if (!f.is_object()) return thelib::fail("invalid dialog option `filters`: a list of objects expected");
      QM_TRY(read_optional(f, "name", "a text", filter.name));
      QM_TRY(read_optional(f, "extensions", "a list of texts", filter.extensions));
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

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
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return nullptr;
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

Bridge::Bridge(Backend& backend, const AppContext& context, std::string shell_version, CoreHandler core)
    : backend_(backend), context_(context), shell_version_(std::move(shell_version)), core_(std::move(core)) {}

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
  std::lock_guard lock(mutex_);
  plugins_[name] = config;
  if (name == "updater") updater_ = std::move(updater);
  return {};
}

bool Bridge::has_plugin(const std::string& name) const {
  if (is_core_group(name)) return true;
  std::lock_guard lock(mutex_);
  return plugins_.count(name) > 0;
}

void Bridge::invoke(const std::string& window_label, const std::string& command, const Json& args, Respond respond) {
  constexpr std::string_view prefix = "plugin:";
  if (command.compare(0, prefix.size(), prefix) != 0) {
    // The core answers its asynchronous commands from a runtime thread; the answer goes back to the
    // UI thread before it touches the page.
    Backend& backend = backend_;
    auto deliver = [&backend, respond](thelib::Result<std::string> reply) {
      backend.post([respond, reply = std::move(reply)]() {
        respond(reply ? Answer(Json(*reply)) : Answer(thelib::fail(reply.error())));
      });
    };
    if (!core_ || !core_(command, args, deliver)) respond(thelib::fail("Command " + command + " not found"));
    return;
  }
  if (auto granted = permissions::check(window_label, command); !granted) {
    LOG_WARN(kLog, "Refused {}", granted.error());
    respond(std::move(granted).take_error());
    return;
  }
  const std::string rest = command.substr(prefix.size());
  const std::size_t bar = rest.find('|');
  const std::string group = rest.substr(0, bar), name = rest.substr(bar + 1);
  LOG_DEBUG(kLog, "plugin command {}", command);
  if (!has_plugin(group)) {
    respond(not_available(command));
    return;
  }
  Answer answer = plugin_call(group, name, args.is_null() ? Json::object() : args, respond);
  // A null respond means the plugin took it over and answers later.
  if (respond) respond(std::move(answer));
}

Answer Bridge::plugin_call(const std::string& group, const std::string& name, const Json& args, Respond& respond) {
  const std::string command = "plugin:" + group + "|" + name;
  if (group == "app") {
    if (name == "name") return Json(context_.product_name);
    if (name == "version") return Json(context_.version.to_string());
    if (name == "shell_version") return Json(shell_version_);
  } else if (group == "event") {
    if (!args.is_object()) return thelib::fail("invalid args for " + command + ": an object is required");
    auto event = args.find("event");
    if (event == args.end() || !event->is_string() || event->get<std::string>().empty())
      return thelib::fail("invalid args `event` for command " + command + ": a non-empty text is required");
    if (name == "listen") {
      std::lock_guard lock(mutex_);
      const std::int64_t id = next_listener_++;
      listeners_[id] = event->get<std::string>();
      return Json(id);
    }
    if (name == "unlisten") {
      auto id = args.find("eventId");
      if (id == args.end() || !id->is_number_integer())
        return thelib::fail("invalid args `eventId` for command " + command + ": an integer is required");
      std::lock_guard lock(mutex_);
      listeners_.erase(id->get<std::int64_t>());
      return Json(nullptr);
    }
    if (name == "emit" || name == "emit_to") {
      backend_.emit(event->get<std::string>(), args.value("payload", Json(nullptr)));
      return Json(nullptr);
    }
  } else if (group == "resources" && name == "close") {
    auto rid = args.is_object() ? args.find("rid") : args.end();
    if (rid == args.end() || !rid->is_number_integer())
      return thelib::fail("invalid args `rid` for command " + command + ": an integer is required");
    // The shell holds no resources yet (the self-update's handles are the only kind there will be).
    return thelib::fail("resource id " + std::to_string(rid->get<std::int64_t>()) + " is invalid");
  } else if (group == "dialog") {
    auto options = parse_dialog_options(args, name == "save");
    if (!options) return thelib::fail(options.error());
    backend_.show_dialog(*options, std::move(respond));
    respond = nullptr;
    return Json(nullptr);
  } else if (group == "os") {
    if (name == "platform") return Json(thelib::sys::get_platform());
    if (name == "arch") return Json(thelib::sys::get_arch());
    if (name == "family") return Json("unix");
    if (name == "os_type") return Json(thelib::sys::get_platform());
    if (name == "version") return Json(thelib::sys::get_platform_version());
    if (name == "exe_extension") return Json("");
    if (name == "locale") return locale_tag();
  } else if (group == "process" && name == "restart") {
    std::shared_ptr<Updater> updater;
    {
      std::lock_guard lock(mutex_);
      updater = updater_;
    }
    QM_TRY_ASSIGN(program, updater ? updater->program_to_restart() : thelib::process::current_exe());
    QM_TRY(backend_.restart(program));
    return Json(nullptr);
  } else if (group == "updater" && (name == "check" || name == "download_and_install")) {
    std::shared_ptr<Updater> updater;
    {
      std::lock_guard lock(mutex_);
      updater = updater_;
    }
    if (!updater) return thelib::fail(kUpdaterUnavailable);
    std::int64_t rid = 0;
    Json channel = nullptr;
    if (name == "download_and_install") {
      auto it = args.find("rid");
      if (it == args.end() || !it->is_number_integer())
        return thelib::fail("invalid args `rid` for command " + command + ": an integer is required");
      rid = it->get<std::int64_t>();
      channel = args.value("onEvent", Json(nullptr));
    }
    // Both talk to the release server: off the UI thread, answered back on it. Shared: the task
    // answers the call, unless it never starts, and then this call does.
    Backend& backend = backend_;
    auto reply = std::make_shared<Respond>(std::move(respond));
    auto started = thelib::runtime::spawn([&backend, updater, name, rid, channel, reply]() {
      Answer answer = Json(nullptr);
      if (name == "check") {
        answer = updater->check();
      } else {
        // Progress goes to the page's channel; without one (null) nothing is sent.
        auto progress = [&backend, channel](Json event) {
          if (channel.is_null()) return;
          event["channel"] = channel;
          backend.post([&backend, event = std::move(event)]() { backend.emit("updater-download", event); });
        };
        auto done = updater->download_and_install(rid, progress);
        if (!done) answer = thelib::fail(done.error());
      }
      backend.post([reply, answer = std::move(answer)]() mutable { (*reply)(std::move(answer)); });
    });
    if (!started) {
      respond = std::move(*reply);
      return thelib::fail(started.error());
    }
    respond = nullptr;
    return Json(nullptr);
  } else if (group == "updater") {
    return thelib::fail(kUpdaterUnavailable);
  }
  return not_available(command);
}

}  // namespace shell
