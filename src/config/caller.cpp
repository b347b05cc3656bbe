/*
 * Routes config calls to one of the two process-wide settings documents and loads both documents
 * at start-up. route checks the scope, then the action, then parses the parameter text, so the
 * first bad input decides the error. Only after these checks does it take the document's lock
 * (with retry), run the action and turn the result back into JSON text. load_one is used at
 * start-up: it locks without retry and logs failures instead of returning them.
 */
#include "config/caller.h"

#include "config/init.h"
#include "thelib/log.h"

namespace config::caller {
namespace {
constexpr const char* kLog = "project::config::caller";

void load_one(thelib::Guarded<AppConfig>& doc, const char* label) {
  auto lock = doc.lock();
  if (lock.poisoned()) {
    LOG_ERROR(kLog, "Failed to lock {}: poisoned lock: another task failed inside", label);
    return;
  }
  if (auto loaded = lock->load_from_file(); !loaded) {
    LOG_ERROR(kLog, "Failed to load {}: {}", label, loaded.error());
    return;
  }
  LOG_INFO(kLog, "{} loaded", label);
}

}  // namespace

thelib::Result<std::string> route(const std::string& scope, const std::string& action, const std::string& params) {
  LOG_DEBUG(kLog, "config_call: scope: {}, action: {}, args: {}", scope, action, params);
  thelib::Guarded<AppConfig>* doc = nullptr;
  if (scope == "ui") doc = &init::USER_UI_CONFIG();
  else if (scope == "file_function") doc = &init::USER_QUAMB_CONFIG();
  else return pack_called_error("Invalid scope: " + scope);
  if (action != "get" && action != "set" && action != "get_all" && action != "set_all")
    return pack_called_error("Invalid action: " + action);
  auto args = thelib::json::parse(params);
  if (!args) return pack_called_error("Failed to unpack action_params: " + args.error());

  auto lock = thelib::lock_with_retry(*doc);
  if (!lock) return pack_called_error("Failed to acquire lock " + scope);
  AppConfig& config = **lock;
  thelib::Result<Json> result = Json();
  // "get" needs a JSON array of keys such as ["theme"], "set" a JSON object, and "set_all" any
  // JSON value.
  if (action == "get") result = config.get(*args);
  else if (action == "set") result = config.set(*args);
  else if (action == "get_all") result = config.get_all();
  else result = config.set_all(*args);
  if (!result) return pack_called_error("Failed to " + action + " config: " + result.error());
  return thelib::json::to_text(*result);
}

void load_user_config() {
  // Each document loads on its own, so a failure with the first one is logged and the second still
  // loads.
  load_one(init::USER_UI_CONFIG(), "USER_UI_CONFIG");
  load_one(init::USER_QUAMB_CONFIG(), "USER_QUAMB_CONFIG");
}

}  // namespace config::caller
