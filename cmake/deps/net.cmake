# Downloads and updates: libcurl (OpenSSL build) for HTTP, OpenSSL's TLS library for extra trusted
# certificates, and the release server's base URL as a build setting of the core.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::CURL OpenSSL::SSL)

set(QUILLMARSH_RELEASE_BASE_URL "https://releases.quillmarsh.invalid" CACHE STRING "Base URL of the release server")
# Packs and installers are fetched from this server; a plain-text or other scheme would let anyone
# on the way replace them.
if(NOT QUILLMARSH_RELEASE_BASE_URL MATCHES "^https://[^/]")
  message(FATAL_ERROR "QUILLMARSH_RELEASE_BASE_URL must be an https:// URL, not \"${QUILLMARSH_RELEASE_BASE_URL}\"")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/release_settings.h.in
  "${CMAKE_BINARY_DIR}/generated/core/thelib/net/release_settings.h" @ONLY)
target_include_directories(quillmarsh_core PRIVATE "${CMAKE_BINARY_DIR}/generated/core")
