# Installation, the Debian package and the portable archive.
#
# ./dev package builds both: the .deb from a build linked against the
# system's zlib and libdeflate (R1K_STATIC_PROGRAM=OFF), its Depends line
# computed from the binary by dpkg-shlibdeps; and
# resize1000-VERSION-linux-ARCH.tar.gz from the static build, for machines
# and containers without those libraries.
include(GNUInstallDirs)

set(R1K_PACKAGE_MAINTAINER "resize1000 maintainers <maintainers@resize1000.org>"
    CACHE STRING "The Maintainer of the Debian package, and the changelog's signer")
set(R1K_DEBIAN_REVISION 1 CACHE STRING "The Debian revision of the package's version")
set(R1K_DEBIAN_VERSION ${PROJECT_VERSION}-${R1K_DEBIAN_REVISION})

install(TARGETS resize1000 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page and the changelog are installed compressed by gzip -9n, as
# Debian wants them (man-db reads them so): no name or time stamp in the
# header, so that every build gives the same bytes.
find_program(R1K_GZIP gzip REQUIRED)
function(r1k_gzip_file source output)
  get_filename_component(plain ${output} NAME_WLE)
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/gzip/${plain})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
                     COMMAND ${R1K_GZIP} -9nf ${plain}
                     COMMAND ${CMAKE_COMMAND} -E rename ${plain}.gz ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()
configure_file(${PROJECT_SOURCE_DIR}/doc/debian/changelog
               ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/doc/debian/copyright
               ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
r1k_gzip_file(${PROJECT_SOURCE_DIR}/doc/resize1000.1 ${CMAKE_CURRENT_BINARY_DIR}/resize1000.1.gz)
r1k_gzip_file(${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_target(r1k_compressed_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/resize1000.1.gz
                                                  ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/resize1000.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Debian changelog goes into the .deb only (see cpack_generators.cmake.in).
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME resize1000)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Resample a PNG or JPEG image to 1000 pixels wide")
set(CPACK_PACKAGE_CONTACT ${R1K_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${R1K_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Under the summary, which CPack puts first; lines of at most 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "resize1000 reads one PNG or JPEG file, resamples it to exactly 1000 pixels
wide with an exact integer Lanczos-3 filter and writes it in the same
format, named by the current Unix seconds.")
if(NOT R1K_STATIC_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # a static program depends on nothing
endif()

# The archive: bin/resize1000 and share/man/man1/resize1000.1.gz (with the
# copyright) under resize1000-VERSION-linux-ARCH/.
string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" r1k_platform)
set(R1K_ARCHIVE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${r1k_platform})
configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack_generators.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/cpack_generators.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_generators.cmake)
include(CPack)
