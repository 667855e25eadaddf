# Installation and packages: the program, its manual page and its documents,
# and CPack's Debian package (cpack -G DEB from the build folder).
include(GNUInstallDirs)
set(TROV_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/trovcoco)

install(TARGETS TrovCoCo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The changelog takes the version from project().
configure_file(doc/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)

# The manual page and the changelog are installed compressed, as
# distributions ship them.
find_program(TROV_GZIP gzip)
if(TROV_GZIP)
  set(man_gz ${CMAKE_CURRENT_BINARY_DIR}/TrovCoCo.1.gz)
  set(changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${man_gz}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/doc/TrovCoCo.1 -DOUT=${man_gz}
            -DGZIP=${TROV_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/TrovCoCo.1
    VERBATIM)
  add_custom_command(OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_BINARY_DIR}/changelog -DOUT=${changelog_gz}
            -DGZIP=${TROV_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
    VERBATIM)
  add_custom_target(trov_docs ALL DEPENDS ${man_gz} ${changelog_gz})
  install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${changelog_gz} DESTINATION ${TROV_DOC_DIR})
else()
  install(FILES doc/TrovCoCo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog DESTINATION ${TROV_DOC_DIR})
endif()

install(FILES README.md LICENSE doc/TrovInfo.cfg.example doc/copyright
        DESTINATION ${TROV_DOC_DIR})

set(CPACK_PACKAGE_NAME trovcoco)
set(CPACK_PACKAGE_VENDOR "The TrovCoCo authors")
set(CPACK_PACKAGE_CONTACT "The TrovCoCo authors <maintainers@trovcoco.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collection manager for Color Computer cartridge ROM images")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://trovcoco.example.org/")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary above is the first line; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "TrovCoCo identifies the cartridge ROM images of the Radio Shack Color
Computer in a folder (plain files and the image inside ZIP, RAR and GZ
archives) by size and CRC-32 against the 72 images it knows. It renames or
moves them to their canonical names, optionally sorted into folders, and
reports what the collection has, misses and holds twice. It never replaces
an existing file.")
include(CPack)
