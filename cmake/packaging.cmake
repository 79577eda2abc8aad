# Installation and the Debian package.
include(GNUInstallDirs)
install(TARGETS resize1000 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/resize1000.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME resize1000)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Resample a PNG or JPEG image to 1000 pixels wide")
set(CPACK_PACKAGE_DESCRIPTION
    "resize1000 reads one PNG or JPEG file, resamples it to exactly 1000 pixels wide with an exact integer Lanczos-3 filter and writes it in the same format, named by the current Unix seconds.")
set(CPACK_PACKAGE_CONTACT "resize1000 developers <resize1000@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
if(NOT R1K_STATIC_PROGRAM)
  # A static program depends on nothing at run time.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, zlib1g (>= 1:1.2.11), libdeflate0 (>= 1.14)")
endif()
include(CPack)
