/*
 * Reads an image's EXIF data once, then answers each requested tag under its own name.
 */
#include "commands/exif_cmd.h"

#include "thelib/exif/exif_reader.h"

namespace commands::exif_cmd {

CommandOutcome get_tags(const Json& params) {
  QM_TRY_ASSIGN(path, utils::get_string_val_from_params({"input_file", "file"}, params));
  const Json* tags = utils::find_param(params, "tags");
  // The tag list is checked before the file is read, so a missing list fails without opening the
  // image.
  if (!tags || !tags->is_array()) return thelib::fail("Missing tags parameter");
  QM_TRY_ASSIGN(exif, thelib::exif::read_exif_file(path));

  Json content = Json::object();
  // The first bad tag fails the whole call: ["DateTimeOriginal", "Make"] fails on "Make", with no
  // partial answer.
  for (const Json& tag : *tags) {
    if (!tag.is_string()) return thelib::fail("Invalid tag name");
    const std::string& name = tag.get_ref<const std::string&>();
    if (name != "DateTimeOriginal") return thelib::fail("Tag " + name + " not supported");
    if (!exif.date_time_original) return thelib::fail("No DateTimeOriginal field found");
    content[name] = thelib::exif::display_value(*exif.date_time_original);
  }
  return CommandResult::with_content(std::move(content));
}

}  // namespace commands::exif_cmd
