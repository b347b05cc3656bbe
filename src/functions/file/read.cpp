#include "functions/file/read.h"

namespace functions::file::read {

thelib::Status load_functions() { return {}; }

}  // namespace functions::file::read
