# The desktop shell: the embedded asset table, the shell layer (GTK-free parts, shared with the test
# host and the tests), the loopback test host and the GTK/WebKitGTK application.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

set(QUILLMARSH_WEB_DIST "${CMAKE_SOURCE_DIR}/web/dist" CACHE PATH "The front end's build output embedded in the program")
# QUILLMARSH_RELEASE_BASE_URL is set (and checked) with the core, in cmake/deps/net.cmake.
set(QUILLMARSH_UPDATER_PUBKEY "" CACHE STRING "Base64 minisign public key that update archives are signed with")
set(QUILLMARSH_DEV_SERVER_URL "http://localhost:1420" CACHE STRING "Front-end development server (debug builds only)")

if(NOT EXISTS "${QUILLMARSH_WEB_DIST}/index.html")
  message(WARNING "${QUILLMARSH_WEB_DIST} has no index.html: run `npm run build` in web/ (scripts/build.sh does)")
endif()

add_executable(quillmarsh-asset-gen tools/asset_gen.cpp)
target_include_directories(quillmarsh-asset-gen PRIVATE src)
target_link_libraries(quillmarsh-asset-gen PRIVATE PkgConfig::BROTLIENC Threads::Threads)

file(GLOB_RECURSE QUILLMARSH_WEB_FILES CONFIGURE_DEPENDS "${QUILLMARSH_WEB_DIST}/*")
set(QUILLMARSH_ASSET_TABLE "${CMAKE_BINARY_DIR}/generated/asset_table.cpp")
add_custom_command(
  OUTPUT "${QUILLMARSH_ASSET_TABLE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND quillmarsh-asset-gen "${QUILLMARSH_WEB_DIST}" "${QUILLMARSH_ASSET_TABLE}"
  DEPENDS quillmarsh-asset-gen ${QUILLMARSH_WEB_FILES}
  COMMENT "Embedding the front end's files"
  VERBATIM)

configure_file(cmake/build_settings.h.in "${CMAKE_BINARY_DIR}/generated/shell/build_settings.h" @ONLY)

file(GLOB QUILLMARSH_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
list(FILTER QUILLMARSH_SHELL_SOURCES EXCLUDE REGEX "/src/shell/gtk_[^/]*$")
add_library(quillmarsh_shell STATIC ${QUILLMARSH_SHELL_SOURCES} "${QUILLMARSH_ASSET_TABLE}")
target_include_directories(quillmarsh_shell PUBLIC src PRIVATE "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(quillmarsh_shell PUBLIC quillmarsh_core PkgConfig::BROTLIDEC)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_definitions(quillmarsh_shell PUBLIC QUILLMARSH_USE_DEV_SERVER=1)
endif()

add_executable(quillmarsh-testhost tools/testhost_main.cpp)
target_link_libraries(quillmarsh-testhost PRIVATE quillmarsh_shell)

if(QUILLMARSH_BUILD_APP)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  file(GLOB QUILLMARSH_GTK_SOURCES CONFIGURE_DEPENDS src/shell/gtk_*.cpp)
  add_executable(quillmarsh src/main/main.cpp ${QUILLMARSH_GTK_SOURCES})
  target_link_libraries(quillmarsh PRIVATE quillmarsh_shell PkgConfig::GTK3 PkgConfig::WEBKITGTK)
endif()
