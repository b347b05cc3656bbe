#pragma once
// The application's logger: the process-wide logger (thelib/log.h) writing into the
// application-data folder.
#include "thelib/result.h"

namespace app::logger {

// Installs the logger writing under the application-data "logs" folder, filtered by
// QUILLMARSH_LOG ("info" when unset).
thelib::Status setup_logger();

}  // namespace app::logger
