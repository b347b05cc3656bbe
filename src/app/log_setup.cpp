/*
 * Installs the process-wide logger in the application-data "logs" folder.
 */
#include "app/log_setup.h"

#include <cstdlib>

#include "app/resource.h"
#include "thelib/log.h"

namespace app::logger {

thelib::Status setup_logger() {
  auto dir = resource::get_app_data_dir();
  if (!dir) return std::move(dir).take_error();
  // Any level text in the environment is passed on; "info" only when it is unset.
  const char* env = std::getenv(thelib::logger::kLevelEnv);
  return thelib::logger::setup_logger_in(*dir / "logs", env ? env : "info");
}

}  // namespace app::logger
