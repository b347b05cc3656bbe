#include "functions/tool/read.h"

namespace functions::tool::read {

thelib::Status load_tools() { return {}; }

}  // namespace functions::tool::read
