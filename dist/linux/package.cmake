# The Debian package of both programs (tools/package.sh): the executables in /usr/bin, and for
# kestrune on Wayland the udev rule and the module list where udev and systemd read a package's
# own. Runtime dependencies are taken from what the executables link (dpkg-shlibdeps).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/70-kestrune-uinput.rules DESTINATION lib/udev/rules.d)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kestrune-uinput.conf DESTINATION lib/modules-load.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME desktop-sensors)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "desktop-sensors maintainers <desktop-sensors@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "scrivel and kestrune: accessibility context and global input helpers for a desktop host")
set(CPACK_PACKAGE_DESCRIPTION
    "Two helper programs that a desktop host application starts as child processes and talks to\nover their standard streams: scrivel --server reads the text around the user's focus from\nthe accessibility tree (AT-SPI2); kestrune reports global key and mouse events (X11, or the\nkernel's input devices on Wayland).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# udevadm and modprobe, which the post-installation script uses when they are there, are not
# needed: without them the rule and the module apply from the next boot.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
