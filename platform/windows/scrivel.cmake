# scrivel's desktop backend on Windows: the workspace and the accessibility seam over UI
# Automation, and MSAA where the UI Automation client cannot be created (as under Wine). The UI
# Automation client interfaces come from Wine's development headers (libwine-dev), which
# mingw-w64 lacks; they are included from where the package puts them, never copied.
set(WINE_INCLUDE_DIR /usr/include/wine CACHE PATH "Directory holding Wine's wine/windows headers")
if(NOT EXISTS ${WINE_INCLUDE_DIR}/wine/windows/uiautomationclient.h)
  message(FATAL_ERROR "Wine's UI Automation headers are missing: install libwine-dev")
endif()
add_library(scrivel_windows STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ax_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msaa_reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/switch_on.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uia_reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/workspace.cpp
)
# After the system's headers: Wine's are reached as <wine/windows/...> only.
target_include_directories(scrivel_windows SYSTEM PRIVATE ${WINE_INCLUDE_DIR})
target_link_libraries(scrivel_windows PUBLIC platform_posix ole32 oleaut32 oleacc uuid version
                      user32)
