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

# The wrapper and the model's lock are a floor of their own above the file library. Their include
# folder offers "rmbg/…" and nothing else of the repository, so no other path resolves through it.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/include/rmbg)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/rmbg ${CMAKE_BINARY_DIR}/include/rmbg SYMBOLIC)
endif()
file(GLOB RMBG_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/rmbg/*.cpp)
add_library(quillmarsh_rmbg OBJECT ${RMBG_SOURCES})
target_include_directories(quillmarsh_rmbg PUBLIC ${CMAKE_BINARY_DIR}/include PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The programs find the library through their rpath (CMake's build rpath of an imported library).
target_link_libraries(quillmarsh_rmbg PUBLIC onnxruntime fmt::fmt nlohmann_json::nlohmann_json)
target_link_libraries(quillmarsh_core PUBLIC quillmarsh_rmbg)

# The stage-by-stage benchmark of background removal (bench/rmbg_bench.sh).
add_executable(quillmarsh-rmbg-bench ${CMAKE_SOURCE_DIR}/bench/rmbg_bench_main.cpp)
target_link_libraries(quillmarsh-rmbg-bench PRIVATE quillmarsh_core)
