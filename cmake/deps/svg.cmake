# SVG rendering: librsvg draws with cairo; the PNG is encoded with libspng so that it is always
# 8-bit RGBA (cairo's own writer drops the alpha channel of opaque images).
pkg_check_modules(SVG_LIBS REQUIRED IMPORTED_TARGET librsvg-2.0 cairo spng)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::SVG_LIBS)
