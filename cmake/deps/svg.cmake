# SVG rendering: librsvg draws with cairo; libpng encodes the picture, as cairo's writer does.
pkg_check_modules(SVG_LIBS REQUIRED IMPORTED_TARGET librsvg-2.0 cairo libpng)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::SVG_LIBS)

# The render helper: the application draws every SVG document in a process of this program.
# It needs few of the core's libraries, and loads only those (a start costs less).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
add_executable(quillmarsh-svg-render tools/svg_render_main.cpp)
target_link_libraries(quillmarsh-svg-render PRIVATE quillmarsh_core PkgConfig::PANGOCAIRO)
# Its text-drawing stand-ins must be seen by librsvg in place of pango's.
target_link_options(quillmarsh-svg-render PRIVATE -Wl,--as-needed "-Wl,--export-dynamic-symbol=pango_cairo_*")
