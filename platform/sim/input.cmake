# The simulated input stream behind kestrune.
add_library(kestrune_sim STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/input.cpp
)
target_link_libraries(kestrune_sim PUBLIC platform_posix)
