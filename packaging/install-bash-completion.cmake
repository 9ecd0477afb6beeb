# Installs the bash completion that the binary being installed writes with
# --completion-script-bash, so it always knows that binary's options. Run by
# `cmake --install` and cpack with QUILLMON_INSTALLED_BINARY set by the
# install rules before it.
set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/bash-completion/completions")
file(MAKE_DIRECTORY "${dir}")
message(STATUS "Installing: ${dir}/quillmon")
# A sanitizer build's leak check has nothing to say about this short run.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                        "${QUILLMON_INSTALLED_BINARY}" --completion-script-bash
                OUTPUT_FILE "${dir}/quillmon" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${QUILLMON_INSTALLED_BINARY} --completion-script-bash failed: ${status}")
endif()
file(CHMOD "${dir}/quillmon" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
