# The simulated desktop behind scrivel: the model loaded from JSON, the accessibility and
# workspace calls answered from it, the control channel and the compiled-in default desktop.
add_library(scrivel_sim STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/desktop_model.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/desktop_ax.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/desktop_control.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/desktop_default.cpp
)
target_link_libraries(scrivel_sim PUBLIC platform_posix)
