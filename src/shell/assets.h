#pragma once
// The front end's files, compiled into the program as Brotli-compressed entries in a perfect-hash
// table generated at build time from web/dist. Nothing is read from disk at run time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "thelib/result.h"

namespace shell::assets {

struct Asset {
  const char* key;   // the URL path, "/index.html"
  const char* mime;  // "text/html" …
  const unsigned char* data;
  std::size_t size;           // compressed
  std::size_t original_size;  // decompressed
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct Table {
  std::uint64_t seed;
  const Displacement* displacements;
  std::size_t buckets;
  const Asset* entries;  // in slot order
  std::size_t count;
};

// Defined by the generated source.
extern const Table kTable;

// The entry stored under exactly this key, or null.
const Asset* find(std::string_view key);
// The entry a request path is served from: the path percent-decoded, "/" and paths whose last
// segment has no extension (client-side routes of the page) served by "/index.html".
const Asset* resolve(std::string_view request_path);
thelib::Result<std::string> decompress(const Asset& asset);
// The Content-Security-Policy an entry is served with, empty for entries that are not documents.
// The page may load scripts and styles only from its own origin; the task frame, whose document
// carries the package code inline, gets its own policy that leaves it no way out.
std::string_view content_security_policy(const Asset& asset);

}  // namespace shell::assets
