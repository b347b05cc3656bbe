# Fonts: FreeType reads the name tables. EXIF needs no library: the container scanner is our own.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
target_link_libraries(quillmarsh_core PUBLIC PkgConfig::FREETYPE)
