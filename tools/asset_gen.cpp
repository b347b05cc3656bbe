// asset_gen: turns the front end's build output into the C++ source of the asset table.
//   asset_gen INPUT_DIR OUTPUT_CPP
// Every regular file below INPUT_DIR becomes one entry keyed by its URL path ("/index.html"),
// Brotli-compressed, with a MIME type; the entries are laid out as a perfect-hash table
// (hash-and-displace, five keys per bucket) so a look-up costs one hash at run time.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_hash.h"

namespace fs = std::filesystem;
using shell::assets::displaced_slot;
using shell::assets::hash_key;
using shell::assets::KeyHashes;

namespace {

struct Entry {
  std::string key;
  std::string mime;
  std::string original;
  std::string compressed;
};

std::string mime_for(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".avif", "image/avif"},       {".ico", "image/x-icon"},
      {".woff", "font/woff"},        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".wasm", "application/wasm"}, {".txt", "text/plain"},
      {".webmanifest", "application/manifest+json"},
  };
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

std::optional<std::string> brotli(const std::string& input) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

struct Layout {
  std::uint64_t seed = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> slot_to_entry;
};

// Places each bucket's keys, largest buckets first, with the first displacement pair whose slots
// are all free; a seed that leaves a bucket unplaceable is replaced by the next one.
std::optional<Layout> try_seed(const std::vector<Entry>& entries, std::uint64_t seed) {
  const std::uint32_t n = static_cast<std::uint32_t>(entries.size());
  const std::size_t bucket_count = (entries.size() + 4) / 5;
  std::vector<KeyHashes> hashes;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    hashes.push_back(hash_key(entries[i].key, seed));
    buckets[hashes.back().g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t i = 0; i < bucket_count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  Layout layout;
  layout.seed = seed;
  layout.displacements.assign(bucket_count, {0, 0});
  std::vector<bool> used(n, false);
  const std::size_t none = entries.size();
  layout.slot_to_entry.assign(n, none);
  for (std::size_t b : order) {
    bool placed = buckets[b].empty();
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        std::vector<std::uint32_t> slots;
        bool fits = true;
        for (std::size_t e : buckets[b]) {
          std::uint32_t slot = displaced_slot(hashes[e], d1, d2, n);
          if (used[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t k = 0; k < slots.size(); ++k) {
          used[slots[k]] = true;
          layout.slot_to_entry[slots[k]] = buckets[b][k];
        }
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

std::string c_string_literal(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + bytes.size() / 16);
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 64 == 0) out += i == 0 ? "\"" : "\"\n    \"";
    // Three-digit octal escapes never swallow the next character.
    std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(bytes[i]));
    out += buf;
  }
  out += bytes.empty() ? "\"\"" : "\"";
  return out;
}

std::string cpp_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// The regular files below `input`, each keyed by its URL path, in key order; an error text on failure.
std::optional<std::string> read_entries(const fs::path& input, std::vector<Entry>& entries) {
  std::error_code ec;
  if (!fs::is_directory(input, ec)) {
    std::cerr << "asset_gen: warning: " << input << " is not a folder; the asset table is empty\n";
    return std::nullopt;
  }
  for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Entry entry;
    entry.key = "/" + fs::relative(it->path(), input).generic_string();
    entry.mime = mime_for(it->path());
    auto bytes = read_all(it->path());
    if (!bytes) return "cannot read " + it->path().string();
    entry.original = std::move(*bytes);
    entries.push_back(std::move(entry));
  }
  if (ec) return "cannot list " + input.string() + ": " + ec.message();
  // A fixed key order and seed sequence make the output reproducible.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return std::nullopt;
}

// Maximum-quality Brotli is slow on large scripts; the files are compressed side by side.
std::optional<std::string> compress_entries(std::vector<Entry>& entries) {
  std::vector<std::future<std::optional<std::string>>> packed;
  for (const Entry& entry : entries)
    packed.push_back(std::async(std::launch::async, [&entry] { return brotli(entry.original); }));
  std::optional<std::string> error;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto bytes = packed[i].get();
    if (!bytes && !error) error = "cannot compress " + entries[i].key;
    if (bytes) entries[i].compressed = std::move(*bytes);
  }
  return error;
}

std::string table_source(const std::vector<Entry>& entries, const Layout& layout) {
  std::ostringstream src;
  src << "// Generated by tools/asset_gen from the front end's build output. Do not edit.\n"
      << "#include \"shell/assets.h\"\n\nnamespace shell::assets {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    src << "// " << entries[i].key << "\nconst char kData" << i << "[] =\n    "
        << c_string_literal(entries[i].compressed) << ";\n\n";
  }
  src << "const Displacement kDisplacements[] = {";
  for (const auto& [d1, d2] : layout.displacements) src << "{" << d1 << "u, " << d2 << "u}, ";
  src << (layout.displacements.empty() ? "{0u, 0u}" : "") << "};\n\n";
  src << "const Asset kEntries[] = {\n";
  for (std::size_t e : layout.slot_to_entry) {
    const Entry& entry = entries[e];
    src << "    {" << cpp_quote(entry.key) << ", " << cpp_quote(entry.mime)
        << ", reinterpret_cast<const unsigned char*>(kData" << e << "), " << entry.compressed.size() << "u, "
        << entry.original.size() << "u},\n";
  }
  if (entries.empty()) src << "    {\"\", \"\", nullptr, 0u, 0u},\n";
  src << "};\n\n}  // namespace\n\n"
      << "const Table kTable = {" << layout.seed << "ull, kDisplacements, " << layout.displacements.size()
      << "u, kEntries, " << entries.size() << "u};\n\n}  // namespace shell::assets\n";
  return src.str();
}

// Written through a temporary file so an interrupted build never leaves half a source behind.
std::optional<std::string> write_source(const fs::path& output, const std::string& text) {
  const fs::path temp = output.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return "cannot write " + temp.string();
  }
  std::error_code ec;
  fs::rename(temp, output, ec);
  if (ec) return "cannot write " + output.string() + ": " + ec.message();
  return std::nullopt;
}

int fail(const std::string& message) {
  std::cerr << "asset_gen: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: asset_gen INPUT_DIR OUTPUT_CPP\n";
    return 2;
  }
  std::vector<Entry> entries;
  if (auto error = read_entries(argv[1], entries)) return fail(*error);
  if (auto error = compress_entries(entries)) return fail(*error);
  std::optional<Layout> layout;
  for (std::uint64_t seed = 1; seed < 100000 && !layout; ++seed) layout = try_seed(entries, seed);
  if (!layout) return fail("no perfect-hash layout found");
  if (auto error = write_source(argv[2], table_source(entries, *layout))) return fail(*error);
  return 0;
}
