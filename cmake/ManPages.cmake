# The man pages, gzipped as Debian installs them, from docs/man/: tavro-sms(1) and
# tavro-engine(1), made by help2man from their --help with the sections of their .h2m files
# (EXIT STATUS, ENVIRONMENT, FILES), and the hand-written tavroclient-links(5) (the links
# file) and libtavroclient(3) (the driver's C interface, with a page for each of its
# functions that points to it).
set(_man_dir ${PROJECT_BINARY_DIR}/man)
set(_man_source ${PROJECT_SOURCE_DIR}/docs/man)
# The month of the build, or of SOURCE_DATE_EPOCH when that is set, as help2man dates its pages.
string(TIMESTAMP TAVRO_MAN_DATE "%B %Y")
set(_man_outputs "")

# tavro_install_man_page(<page>): gzips the page file at build time and installs it into the
# folder of its section (the file name's last extension).
function(tavro_install_man_page page)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  add_custom_command(OUTPUT ${page}.gz
    COMMAND gzip -n -9 -k -f ${page}
    DEPENDS ${page}
    COMMENT "Man page ${name}"
    VERBATIM)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  set(_man_outputs ${_man_outputs} ${page}.gz PARENT_SCOPE)
endfunction()

foreach(page tavroclient-links.5 libtavroclient.3)
  configure_file(${_man_source}/${page}.in ${_man_dir}/${page} @ONLY)
  tavro_install_man_page(${_man_dir}/${page})
endforeach()
foreach(function createTransportDriver setLogin infoReceivedStart infoReceivedEnd tavro_ansi_code_page)
  file(WRITE ${_man_dir}/${function}.3 ".so man3/libtavroclient.3\n")
  tavro_install_man_page(${_man_dir}/${function}.3)
endforeach()

find_program(TAVRO_HELP2MAN help2man)
if(NOT TAVRO_HELP2MAN)
  message(STATUS "The man pages of tavro-sms and tavro-engine are not made: help2man was not found "
                 "(sudo apt-get install help2man)")
else()
  # What every page adds to --help: where the documents it names are installed.
  set(_man_include ${_man_dir}/see-also.h2m)
  file(WRITE ${_man_include}
    "[SEE ALSO]\n"
    "The README and the guides docs/demos.md (tavro-sms), docs/engine.md (tavro-engine and its web\n"
    "inbox), docs/driver.md (the links file) and docs/component.md are installed in\n"
    "${TAVRO_INSTALL_DOCDIR}/ under the installation prefix: /usr/${TAVRO_INSTALL_DOCDIR}/ from the\n"
    "Debian package.\n")
  # tavro_man_page(<program target> <one line on what it is> <the start of the line of --help
  # whose paragraph the page's EXIT STATUS replaces>)
  function(tavro_man_page target summary exit_paragraph)
    set(page ${_man_dir}/${target}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_man_dir}
      COMMAND ${TAVRO_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
              --name=${summary} --include=${_man_source}/${target}.h2m --include=${_man_include}
              --output=${page} $<TARGET_FILE:${target}>
      COMMAND ${CMAKE_COMMAND} -DPAGE=${page} -DFROM=${exit_paragraph}
              -P ${PROJECT_SOURCE_DIR}/cmake/ManPageDropParagraph.cmake
      DEPENDS ${target} ${_man_source}/${target}.h2m ${_man_include} ${PROJECT_SOURCE_DIR}/cmake/ManPageDropParagraph.cmake
      COMMENT "Man page of ${target}"
      VERBATIM)
    tavro_install_man_page(${page})
    set(_man_outputs ${_man_outputs} PARENT_SCOPE)
  endfunction()

  if(TARGET tavro-sms)
    tavro_man_page(tavro-sms "send and receive SMS through an SMPP 3.4 gateway from the terminal" ".SS \"Exit status:\"")
  endif()
  tavro_man_page(tavro-engine "a small SMPP 3.4 message centre on the loopback, for development and tests" "Exit codes:")
endif()
add_custom_target(tavro_man_pages ALL DEPENDS ${_man_outputs})
