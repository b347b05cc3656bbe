#pragma once
// Archive extraction.
#include <string>

#include "thelib/result.h"

namespace thelib::compress {

struct UnzipOptions {
  // Gives files the permission bits a Unix archiver recorded (read and execute for all, write for
  // the owner at most; never set-id), so that programs stay runnable.
  bool keep_unix_modes = false;
  // The folder that messages name, where output_dir is a draft standing for it.
  std::string named_as;
};

// Extracts every entry of a ZIP archive below output_dir, in central-directory order, as
// plain folders and files (no times or links from the archive, and no modes unless asked). Entry names are made
// safe first, so nothing lands outside output_dir, and no symbolic link already inside it is
// followed. The first failing entry ends the extraction; what was written before it stays.
Status unzip_to(const std::string& zip_file, const std::string& output_dir, const UnzipOptions& options = {});

}  // namespace thelib::compress
