# The shell's GTK-free parts (asset table, permissions, bridge, test host) are tested in-process.
target_link_libraries(quillmarsh_tests PRIVATE quillmarsh_shell quillmarsh_assets)
target_compile_definitions(quillmarsh_tests PRIVATE QM_WEB_DIST="${QUILLMARSH_WEB_DIST}")
