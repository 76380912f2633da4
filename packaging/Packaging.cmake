# The Debian package: what lands where, and CPack's DEB settings.
# scripts/package.sh configures with CMAKE_INSTALL_PREFIX=/usr and runs cpack.
#
# The program folder is /usr/lib/strovik: the three programs side by side, as
# in build/bin, because the programs find the task program and their
# configuration directory beside the executable (/proc/self/exe, which
# resolves the /usr/bin links). Its config link points at /var/lib/strovik,
# which postinst creates for the shared group.

set(STROVIK_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the Debian package")
set(STROVIK_PROGRAM_DIR "lib/strovik")
set(STROVIK_CONFIG_DIR_INSTALLED "/var/lib/strovik")
set(STROVIK_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(STROVIK_PACKAGING_OUT "${CMAKE_BINARY_DIR}/packaging")

install(TARGETS Strovik StrovikService StrovikTasks RUNTIME DESTINATION ${STROVIK_PROGRAM_DIR})
# Debian's policy: a link within one top-level folder is relative, one into
# another (/usr to /var) absolute.
file(MAKE_DIRECTORY ${STROVIK_PACKAGING_OUT}/links)
file(CREATE_LINK ${STROVIK_CONFIG_DIR_INSTALLED} ${STROVIK_PACKAGING_OUT}/links/config SYMBOLIC)
file(CREATE_LINK ../${STROVIK_PROGRAM_DIR}/Strovik ${STROVIK_PACKAGING_OUT}/links/Strovik SYMBOLIC)
file(CREATE_LINK ../${STROVIK_PROGRAM_DIR}/StrovikService ${STROVIK_PACKAGING_OUT}/links/StrovikService SYMBOLIC)
install(FILES ${STROVIK_PACKAGING_OUT}/links/config DESTINATION ${STROVIK_PROGRAM_DIR})
install(FILES ${STROVIK_PACKAGING_OUT}/links/Strovik ${STROVIK_PACKAGING_OUT}/links/StrovikService DESTINATION bin)

install(FILES ${STROVIK_PACKAGING_DIR}/strovik.desktop DESTINATION share/applications)
install(FILES ${STROVIK_PACKAGING_DIR}/strovik.svg DESTINATION share/icons/hicolor/scalable/apps)

# Documentation: README, the machine-readable copyright, and the changelog
# and manual pages compressed as Debian wants them (gzip -9n: no name or time
# stamp, so that two builds give the same bytes).
# A native package (no Debian revision): its changelog is changelog.gz.
configure_file(${STROVIK_PACKAGING_DIR}/changelog.in ${STROVIK_PACKAGING_OUT}/changelog @ONLY)
set(STROVIK_GZIPPED)
foreach(pair "changelog|${STROVIK_PACKAGING_OUT}/changelog"
             "Strovik.1|${STROVIK_PACKAGING_DIR}/Strovik.1"
             "StrovikService.1|${STROVIK_PACKAGING_DIR}/StrovikService.1")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_custom_command(OUTPUT ${STROVIK_PACKAGING_OUT}/${name}.gz
    COMMAND gzip -9n -c ${source} > ${STROVIK_PACKAGING_OUT}/${name}.gz
    DEPENDS ${source})
  list(APPEND STROVIK_GZIPPED ${STROVIK_PACKAGING_OUT}/${name}.gz)
endforeach()
add_custom_target(strovik_package_docs ALL DEPENDS ${STROVIK_GZIPPED})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${STROVIK_PACKAGING_DIR}/copyright
              ${STROVIK_PACKAGING_OUT}/changelog.gz
        DESTINATION share/doc/strovik)
install(FILES ${STROVIK_PACKAGING_OUT}/Strovik.1.gz ${STROVIK_PACKAGING_OUT}/StrovikService.1.gz
        DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME strovik)
set(CPACK_PACKAGE_VERSION "${STROVIK_PACKAGE_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kovira")
set(CPACK_PACKAGE_CONTACT "Kovira Destek <destek@kovira.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup agent for SQL Server, Firebird and folders to Google Drive")
# The extended description: CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kovira Cloud Backup backs up Microsoft SQL Server databases, Firebird
databases and plain folders to Google Drive, on a schedule and on demand,
and mails a report after every run.

StrovikService runs the plans in the background under systemd; Strovik is
the desktop manager and the command line for status and restores.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# adduser creates the group in postinst; Qt speaks Turkish in its own buttons
# and pickers with qt6-translations-l10n. The libraries the programs link
# (unixODBC's libodbc2, libcurl4, Qt) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, qt6-translations-l10n")
# A plan may need none of them: SQL Server plans need the FreeTDS ODBC driver,
# Firebird plans gbak, compressed uploads rar.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tdsodbc, firebird3.0-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rar")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${STROVIK_PACKAGING_DIR}/postinst ${STROVIK_PACKAGING_DIR}/prerm ${STROVIK_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}")
include(CPack)
