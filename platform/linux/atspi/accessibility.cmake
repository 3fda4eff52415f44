# The Linux accessibility backend behind scrivel, over AT-SPI2: the default for build/scrivel on
# Linux. The simulated desktop stays for the tests (build/tests/scrivel-sim).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(default_linux_accessibility ON)
else()
  set(default_linux_accessibility OFF)
endif()
option(SCRIVEL_LINUX_ACCESSIBILITY "Build scrivel on the AT-SPI2 accessibility backend"
       ${default_linux_accessibility})
if(SCRIVEL_LINUX_ACCESSIBILITY)
  pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gio-2.0)
  add_library(scrivel_linux STATIC
    ${CMAKE_CURRENT_LIST_DIR}/application_name.cpp
    ${CMAKE_CURRENT_LIST_DIR}/atspi_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/atspi_thread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop_entries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/element_reads.cpp
    ${CMAKE_CURRENT_LIST_DIR}/focus_search.cpp
    ${CMAKE_CURRENT_LIST_DIR}/front_tracking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipelined_requests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/request_connections.cpp
    ${CMAKE_CURRENT_LIST_DIR}/start_again.cpp
    ${CMAKE_CURRENT_LIST_DIR}/switch_on.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_expansion.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_ranges.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../posix/clock.cpp
  )
  find_package(X11 REQUIRED)
  target_link_libraries(scrivel_linux PUBLIC platform_posix PkgConfig::ATSPI X11::X11)
endif()
