# cpack -G DEB: tavro_<version>_amd64.deb with everything an install puts in place. Its
# dependencies are read off the binaries by dpkg-shlibdeps.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()  # the including project's package, not ours
endif()

set(TAVRO_PACKAGE_MAINTAINER "Tavro SMS maintainers <maintainers@tavro.invalid>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAVRO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMS gateway client component, its SMPP 3.4 driver, a local SMSC and demos")
set(CPACK_PACKAGE_DESCRIPTION "TTavroSMSServer is an event-driven C++ component that programs embed to send and
receive SMS through a gateway. The package holds the static library with its headers, CMake
package (Tavro::sms, Tavro::client) and pkg-config files; the transport driver
libtavroclient.so.1; tavro-engine, a small SMPP 3.4 message centre for development and tests;
the terminal client tavro-sms; and the demo windows SmsDemoUnicode and SmsDemoAnsi.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# tavro-sms and the demos link the package's own driver: dpkg-shlibdeps finds it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/driver)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_SOURCE_IGNORE_FILES /build/ /\\.git)
include(CPack)
