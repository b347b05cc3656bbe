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

# quillmarsh_asset_table(TARGET FOLDER): a library holding the files of FOLDER as the asset table.
# The shell refers to the table without holding one, so each program links the table it serves.
function(quillmarsh_asset_table target folder)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${folder}/*")
  set(table "${CMAKE_BINARY_DIR}/generated/${target}.cpp")
  add_custom_command(
    OUTPUT "${table}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
    COMMAND quillmarsh-asset-gen "${folder}" "${table}"
    DEPENDS quillmarsh-asset-gen ${files}
    COMMENT "Embedding the files of ${folder}"
    VERBATIM)
  add_library(${target} OBJECT "${table}")
  target_include_directories(${target} PRIVATE src)
endfunction()

quillmarsh_asset_table(quillmarsh_assets "${QUILLMARSH_WEB_DIST}")

configure_file(cmake/build_settings.h.in "${CMAKE_BINARY_DIR}/generated/shell/build_settings.h" @ONLY)

file(GLOB QUILLMARSH_SHELL_SOURCES CONFIGURE_DEPENDS src/shell/*.cpp)
list(FILTER QUILLMARSH_SHELL_SOURCES EXCLUDE REGEX "/src/shell/gtk_[^/]*$")
add_library(quillmarsh_shell STATIC ${QUILLMARSH_SHELL_SOURCES})
target_include_directories(quillmarsh_shell PUBLIC src PRIVATE "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(quillmarsh_shell PUBLIC quillmarsh_core PkgConfig::BROTLIDEC)
# The window and the test host draw SVG through the render helper beside them.
add_dependencies(quillmarsh_shell quillmarsh-svg-render)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_definitions(quillmarsh_shell PUBLIC QUILLMARSH_USE_DEV_SERVER=1)
endif()

add_executable(quillmarsh-testhost tools/testhost_main.cpp)
target_link_libraries(quillmarsh-testhost PRIVATE quillmarsh_shell quillmarsh_assets)

if(QUILLMARSH_BUILD_APP)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  file(GLOB QUILLMARSH_GTK_SOURCES CONFIGURE_DEPENDS src/shell/gtk_*.cpp)
  add_library(quillmarsh_window OBJECT src/main/main.cpp ${QUILLMARSH_GTK_SOURCES})
  target_link_libraries(quillmarsh_window PUBLIC quillmarsh_shell PkgConfig::GTK3 PkgConfig::WEBKITGTK)
  add_executable(quillmarsh)
  target_link_libraries(quillmarsh PRIVATE quillmarsh_window quillmarsh_assets)
  # The same window serving a probe page instead of the front end: the window suite checks with it
  # that WebKit enforces the content policies the scheme handler sends.
  quillmarsh_asset_table(quillmarsh_probe_assets "${CMAKE_SOURCE_DIR}/tests/fixtures/policy_probe")
  add_executable(quillmarsh-policy-probe)
  target_link_libraries(quillmarsh-policy-probe PRIVATE quillmarsh_window quillmarsh_probe_assets)
endif()
