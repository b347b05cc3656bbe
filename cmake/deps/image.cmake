# Raster codecs (the PNG optimiser's compressor, libdeflate, is one of the core's libraries).
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(OPENEXR REQUIRED IMPORTED_TARGET OpenEXR)
find_package(GIF REQUIRED)
target_link_libraries(quillmarsh_core PUBLIC
  PkgConfig::SPNG PkgConfig::JPEG PkgConfig::TIFF PkgConfig::WEBP PkgConfig::OPENEXR
  GIF::GIF)

# The resampler's inner loops need the vectoriser's full cost model to be worth having.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/thelib/image/resample.cpp PROPERTIES COMPILE_OPTIONS -O3)
