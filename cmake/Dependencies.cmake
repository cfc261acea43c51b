# What the build takes from the system, all of it from Debian 12's packages. A missing one stops
# the configuration with the package to install, rather than CMake's generic advice.

# tavro_find_package(<name> <debian packages> [HINT <text>] [find_package arguments...])
macro(tavro_find_package _tfp_name _tfp_debian)
  cmake_parse_arguments(_tfp "" "HINT" "" ${ARGN})
  find_package(${_tfp_name} ${_tfp_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${_tfp_name}_FOUND)
    list(JOIN _tfp_UNPARSED_ARGUMENTS " " _tfp_what)
    message(FATAL_ERROR "${_tfp_name} ${_tfp_what} was not found. Install it with: "
                        "sudo apt-get install ${_tfp_debian}${_tfp_HINT}")
  endif()
endmacro()

find_package(Threads REQUIRED)

# Asio is header-only and brings no CMake package of its own.
find_path(TAVRO_ASIO_INCLUDE_DIR asio.hpp)
if(NOT TAVRO_ASIO_INCLUDE_DIR)
  message(FATAL_ERROR "The Asio headers (asio.hpp) were not found. Install them with: sudo apt-get install libasio-dev")
endif()

if(TAVRO_BUILD_GUI)
  set(_tavro_qt_components Core Widgets)
  if(TAVRO_BUILD_TESTS)
    list(APPEND _tavro_qt_components Test)
  endif()
  tavro_find_package(Qt6 qt6-base-dev COMPONENTS ${_tavro_qt_components}
    HINT ", or configure with -DTAVRO_BUILD_GUI=OFF to build without the demo windows")
endif()
if(TAVRO_BUILD_TESTS)
  tavro_find_package(GTest "libgtest-dev libgmock-dev"
    HINT ", or configure with -DTAVRO_BUILD_TESTS=OFF to build without the tests")
endif()
if(TAVRO_BUILD_BENCH)
  tavro_find_package(benchmark libbenchmark-dev
    HINT ", or configure with -DTAVRO_BUILD_BENCH=OFF to build without the benchmarks")
endif()
