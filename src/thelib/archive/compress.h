#pragma once
// Archive extraction.
#include <string>

#include "thelib/result.h"

namespace thelib::compress {

// Extracts every entry of a ZIP archive below output_dir, in central-directory order, as
// plain folders and files (no modes, times or links from the archive). Entry names are made
// safe first, so nothing lands outside output_dir, and no symbolic link already inside it is
// followed. The first failing entry ends the extraction; what was written before it stays.
Status unzip_to(const std::string& zip_file, const std::string& output_dir);

}  // namespace thelib::compress
