#pragma once
// Where the release server is, and which certificates its answers may be signed by.
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace thelib::net {

// The release server's base URL (an https URL): the build setting, unless a harness replaced it.
std::string release_base_url();
// The base URL joined with a path that starts with "/": a base ending in "/" gives no "//".
std::string release_url(std::string_view path);
// Only the command-line harnesses call these, so that tests can stand in for the release server;
// the window never does. A base URL that is not https is refused.
Status set_release_base_url(const std::string& url);
// A PEM file of certificates trusted beside the system's; empty for none.
void set_extra_ca_file(const std::string& path);
std::string extra_ca_file();

// Whether the text starts with the scheme "https://" (the scheme in any case).
bool is_https_url(std::string_view url);

}  // namespace thelib::net
