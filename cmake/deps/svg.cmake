# SVG rendering: librsvg draws with cairo.
pkg_check_modules(SVG_LIBS REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::SVG_LIBS)
