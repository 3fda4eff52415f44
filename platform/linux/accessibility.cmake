# The Linux accessibility backend behind scrivel, over AT-SPI2, and the executable that uses it
# (scrivel-linux). Opt-in: the simulated desktop stays the default backend of build/scrivel.
option(SCRIVEL_LINUX_ACCESSIBILITY "Build scrivel-linux on the AT-SPI2 accessibility backend" OFF)
if(SCRIVEL_LINUX_ACCESSIBILITY)
  pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2 gio-2.0)
  add_library(scrivel_linux STATIC
    ${CMAKE_CURRENT_LIST_DIR}/accessibility.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../posix/clock.cpp
  )
  target_link_libraries(scrivel_linux PUBLIC platform_posix PkgConfig::ATSPI)
  add_executable(scrivel-linux ${PROJECT_SOURCE_DIR}/context/main.cpp)
  target_link_libraries(scrivel-linux PRIVATE scrivel_core scrivel_linux)
  set_target_properties(scrivel-linux PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
