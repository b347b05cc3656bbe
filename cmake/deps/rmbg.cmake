# Background removal: the model wrapper in rmbg/ and ONNX Runtime from the npm package that
# ships its Linux library (Debian has none). scripts/setup.sh fetches it; a configure without
# set-up fetches it here, from the same pinned and checked tarball.
set(QUILLMARSH_ONNXRUNTIME_DIR ${CMAKE_BINARY_DIR}/onnxruntime)
# The script returns at once when the folder already holds the pinned version.
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/onnxruntime.sh ${QUILLMARSH_ONNXRUNTIME_DIR}
  RESULT_VARIABLE onnxruntime_status)
if(NOT onnxruntime_status EQUAL 0)
  message(FATAL_ERROR "ONNX Runtime could not be set up (scripts/onnxruntime.sh)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/onnxruntime.sh)

add_library(onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION ${QUILLMARSH_ONNXRUNTIME_DIR}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${QUILLMARSH_ONNXRUNTIME_DIR}/include)

file(GLOB RMBG_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/rmbg/*.cpp)
target_sources(quillmarsh_core PRIVATE ${RMBG_SOURCES})
target_include_directories(quillmarsh_core PUBLIC ${CMAKE_SOURCE_DIR})
# The programs find the library through their rpath (CMake's build rpath of an imported library).
target_link_libraries(quillmarsh_core PUBLIC onnxruntime)

# The resampler's inner loops need the vectoriser's full cost model to be worth having.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/thelib/image/resample.cpp PROPERTIES COMPILE_OPTIONS -O3)
