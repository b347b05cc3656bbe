# Libraries of the core beyond JSON, fmt and RE2.
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(quillmarsh_core PUBLIC
  OpenSSL::Crypto ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD PkgConfig::LZMA PkgConfig::DEFLATE PkgConfig::GIO)

# Each family of the file library adds its own libraries in cmake/deps/*.cmake.
file(GLOB QUILLMARSH_DEPS_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/deps/*.cmake)
list(SORT QUILLMARSH_DEPS_FILES)
foreach(deps_file IN LISTS QUILLMARSH_DEPS_FILES)
  include(${deps_file})
endforeach()
