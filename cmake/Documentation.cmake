# The README and docs/ (with the pictures they show), installed as they lie in the tree so that
# their links still work: share/doc/tavro/README.md, share/doc/tavro/docs/*.md. The man pages and
# the programs' help name these files. Only for this project's own install.
set(TAVRO_INSTALL_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavro)
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TAVRO_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${TAVRO_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
