# What an install adds for other projects: the CMake package Tavro (Tavro::sms, Tavro::client,
# and for Qt programs the component qtloop, Tavro::qtloop) with its version file, and the
# pkg-config files tavrosms.pc, tavroclient.pc and tavroqtloop.pc.
include(CMakePackageConfigHelpers)

install(EXPORT TavroTargets NAMESPACE Tavro:: DESTINATION ${TAVRO_INSTALL_CMAKEDIR})
set(_tavro_pc_files tavrosms tavroclient)
if(TARGET tavro_qtloop)
  install(EXPORT TavroQtLoopTargets NAMESPACE Tavro:: DESTINATION ${TAVRO_INSTALL_CMAKEDIR})
  list(APPEND _tavro_pc_files tavroqtloop)
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavroConfig.cmake INSTALL_DESTINATION ${TAVRO_INSTALL_CMAKEDIR})
# 0.x releases make no promise to each other: a request for 0.1 takes 0.1.z only.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavroConfigVersion.cmake COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavroConfig.cmake ${PROJECT_BINARY_DIR}/TavroConfigVersion.cmake
  DESTINATION ${TAVRO_INSTALL_CMAKEDIR})

# The .pc files find the prefix from where they lie, so the tree can move.
file(RELATIVE_PATH TAVRO_PC_PREFIX_FROM_PCFILEDIR /${TAVRO_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" TAVRO_PC_PREFIX_FROM_PCFILEDIR "${TAVRO_PC_PREFIX_FROM_PCFILEDIR}")
foreach(pc IN LISTS _tavro_pc_files)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${TAVRO_INSTALL_PKGCONFIGDIR})
endforeach()
