#include "config/init.h"

namespace config::init {

// Never freed: tasks may still touch them while the process exits.
thelib::Guarded<AppConfig>& USER_UI_CONFIG() {
  static auto* doc = new thelib::Guarded<AppConfig>(AppConfig::make("ui"));
  return *doc;
}

thelib::Guarded<AppConfig>& USER_QUAMB_CONFIG() {
  static auto* doc = new thelib::Guarded<AppConfig>(AppConfig::make("file_function"));
  return *doc;
}

}  // namespace config::init
