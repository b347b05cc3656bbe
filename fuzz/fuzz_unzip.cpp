// Extracts arbitrary bytes as an archive into a folder that already holds links to files beside
// it (a folder link, a file link and a hard link), and stops the run if anything appears or
// changes outside that folder.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "thelib/archive/compress.h"

namespace {
namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

struct Box {
  fs::path root;
  Box() {
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "fuzz-unzip-XXXXXX").string();
    if (!::mkdtemp(templ.data())) std::abort();
    root = templ;
    // Output past a few MiB teaches the fuzzer nothing and would fill the disk: writes beyond
    // fail instead.
    const rlimit limit{4 << 20, 4 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, SIG_IGN);
  }
  ~Box() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Box box;
  const fs::path outside = box.root / "outside", out = box.root / "out", zip = box.root / "archive.zip";
  fs::remove_all(outside);
  fs::remove_all(out);
  fs::create_directories(outside);
  fs::create_directories(out);
  const std::uint8_t victim[] = {'v', 'i', 'c', 't', 'i', 'm'};
  write(outside / "victim.txt", victim, sizeof victim);
  fs::create_directory_symlink("../outside", out / "link");
  fs::create_symlink("../outside/victim.txt", out / "file-link");
  fs::create_hard_link(outside / "victim.txt", out / "hard");
  write(zip, data, size);

  (void)thelib::compress::unzip_to(zip.string(), out.string());

  if (names_in(box.root) != std::set<std::string>{"archive.zip", "out", "outside"} ||
      names_in(outside) != std::set<std::string>{"victim.txt"} || read(outside / "victim.txt") != "victim")
    __builtin_trap();
  return 0;
}
