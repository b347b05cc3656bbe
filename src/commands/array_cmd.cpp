#include "commands/array_cmd.h"

#include <cstdint>

namespace commands::array_cmd {

CommandOutcome get_item(const Json& params) {
  QM_TRY_ASSIGN(array, utils::get_required(params, "array"));
  if (!array->is_array()) return thelib::fail("`array` must be an array");
  QM_TRY_ASSIGN(index_value, utils::get_required(params, "index"));
  // A whole number written as 1.0 is still a fraction to JSON's reader, and is refused.
  if (!index_value->is_number_integer() ||
      (index_value->is_number_unsigned() && index_value->get<std::uint64_t>() > INT64_MAX))
    return thelib::fail("`index` must be an integer");
  const std::int64_t index = index_value->get<std::int64_t>();
  const std::uint64_t length = array->size();
  std::uint64_t position;
  if (index < 0) {
    // The magnitude of INT64_MIN does not fit in int64_t; compute it unsigned.
    const std::uint64_t magnitude = ~static_cast<std::uint64_t>(index) + 1;
    if (length < magnitude) return thelib::fail("Index out of range");
    position = length - magnitude;
  } else {
    position = static_cast<std::uint64_t>(index);
  }
  if (position >= length) return thelib::fail("Index out of range");
  return CommandResult::with_content((*array)[position]);
}

}  // namespace commands::array_cmd
