# Installs the man page and the Debian changelog gzip-compressed. Run by
# `cmake --install` and cpack with QUILLMON_PACKAGING_DIR, QUILLMON_MAN_DIR
# and QUILLMON_DOC_DIR set by the install rules before it.
function(quillmon_install_gzipped source destination_dir name)
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${destination_dir}")
  file(MAKE_DIRECTORY "${dir}")
  message(STATUS "Installing: ${dir}/${name}")
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${dir}/${name}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${source} failed: ${status}")
  endif()
  file(CHMOD "${dir}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

quillmon_install_gzipped("${QUILLMON_PACKAGING_DIR}/quillmon.1" "${QUILLMON_MAN_DIR}/man1"
                         quillmon.1.gz)
quillmon_install_gzipped("${QUILLMON_PACKAGING_DIR}/changelog" "${QUILLMON_DOC_DIR}"
                         changelog.Debian.gz)
