# Where an install puts things. Paths are relative to the prefix, so that the installed tree can
# be moved (cmake --install --prefix, a package unpacked with dpkg -x).
include(GNUInstallDirs)
set(TAVRO_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/tavro)
set(TAVRO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavro)
set(TAVRO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installs a program that links libtavroclient. It finds the library beside itself
# (bin/../lib), wherever the tree was installed or unpacked.
function(tavro_install_program target)
  file(RELATIVE_PATH _libdir_from_bindir /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${_libdir_from_bindir}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
