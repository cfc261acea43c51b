# Man pages of tavro-sms and tavro-engine, made by help2man from their --help, gzipped as Debian
# installs them.
find_program(TAVRO_HELP2MAN help2man)
if(NOT TAVRO_HELP2MAN)
  message(STATUS "The man pages are not made: help2man was not found (sudo apt-get install help2man)")
  return()
endif()

set(_man_dir ${PROJECT_BINARY_DIR}/man)
set(_man_pages "")
# What the pages add to --help: where the documents it names are installed.
set(_man_include ${_man_dir}/see-also.h2m)
file(WRITE ${_man_include}
  "[SEE ALSO]\n"
  "The README and the guides docs/demos.md (tavro-sms), docs/engine.md (tavro-engine and its web\n"
  "inbox), docs/driver.md (the links file) and docs/component.md are installed in\n"
  "${TAVRO_INSTALL_DOCDIR}/ under the installation prefix: /usr/${TAVRO_INSTALL_DOCDIR}/ from the\n"
  "Debian package.\n")
# tavro_man_page(<program target> <one line on what it is>)
function(tavro_man_page target summary)
  set(page ${_man_dir}/${target}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
    COMMAND ${TAVRO_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
            --name=${summary} --include=${_man_include} --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -n -9 -f ${page}
    DEPENDS ${target} ${_man_include}
    COMMENT "Man page of ${target}"
    VERBATIM)
  set(_man_pages ${_man_pages} ${page}.gz PARENT_SCOPE)
endfunction()

if(TARGET tavro-sms)
  tavro_man_page(tavro-sms "send and receive SMS through an SMPP 3.4 gateway from the terminal")
endif()
tavro_man_page(tavro-engine "a small SMPP 3.4 message centre on the loopback, for development and tests")
add_custom_target(tavro_man_pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
