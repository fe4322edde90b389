# What a player downloads: install() rules and CPack. The Linux build makes a .tar.gz and a
# .deb: the executable in bin/, the man page in share/man/man1, and in
# share/doc/cindermoth-sync the player README, the licence, the Debian copyright file and
# the changelog. The Windows build makes a .zip holding the executable, README.txt and
# LICENSE.txt side by side. scripts/package runs both and adds SHA256SUMS.
include(GNUInstallDirs)

set(CM_PLAYER_README ${PROJECT_SOURCE_DIR}/docs/README.player.txt)
set(CM_MAN_PAGE ${PROJECT_SOURCE_DIR}/docs/cindermoth-sync.1)
set(CM_CHANGELOG ${PROJECT_SOURCE_DIR}/docs/debian/changelog)
# The man page and the changelog name the version: a new version needs both brought up to
# date (a new changelog entry), so a mismatch stops the build here.
file(STRINGS ${CM_MAN_PAGE} cm_man_title REGEX "^\\.TH ")
file(STRINGS ${CM_CHANGELOG} cm_changelog_top LIMIT_COUNT 1)
if(NOT cm_man_title MATCHES "\"cindermoth-sync ${PROJECT_VERSION}\"")
  message(FATAL_ERROR "docs/cindermoth-sync.1 names another version than ${PROJECT_VERSION}")
endif()
if(NOT cm_changelog_top MATCHES "^cindermoth-sync \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/debian/changelog has no entry for ${PROJECT_VERSION} at its top")
endif()

if(WIN32)
  install(TARGETS cindermoth-sync RUNTIME DESTINATION .)
  # Notepad and the like expect CRLF line ends.
  configure_file(${CM_PLAYER_README} ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CM_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/cindermoth-sync)
  install(TARGETS cindermoth-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${CM_PLAYER_README} ${PROJECT_BINARY_DIR}/README @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/README ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_SOURCE_DIR}/docs/debian/copyright
          DESTINATION ${CM_DOC_DIR})
  # Compressed as Debian does (gzip -9n: no name, no time stamp, so the bytes depend only
  # on the text).
  find_program(CM_GZIP gzip REQUIRED)
  set(CM_MAN_GZ ${PROJECT_BINARY_DIR}/cindermoth-sync.1.gz)
  set(CM_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${CM_MAN_GZ} ${CM_CHANGELOG_GZ}
                     COMMAND ${CM_GZIP} -9nc ${CM_MAN_PAGE} > ${CM_MAN_GZ}
                     COMMAND ${CM_GZIP} -9nc ${CM_CHANGELOG} > ${CM_CHANGELOG_GZ}
                     DEPENDS ${CM_MAN_PAGE} ${CM_CHANGELOG})
  add_custom_target(cm_docs ALL DEPENDS ${CM_MAN_GZ} ${CM_CHANGELOG_GZ})
  add_dependencies(cindermoth-sync cm_docs)
  install(FILES ${CM_CHANGELOG_GZ} DESTINATION ${CM_DOC_DIR})
  install(FILES ${CM_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()

set(CPACK_PACKAGE_NAME cindermoth-sync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Cindermoth")
set(CPACK_PACKAGE_CONTACT "the Cindermoth Sync developers <sync@cindermoth.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://cindermoth.app")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sends the Cindermoth add-on's saved file, sealed, to My Cindermoth")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)

# Not a game itself (those live in /usr/games): a tool beside one.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description: lines of at most 80 characters, as Debian's tools show them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Cindermoth Sync runs beside World of Warcraft and sends what the player\n\
chose to share from the Cindermoth add-on's saved file to the page\n\
\"My Cindermoth\", sealed with a key that only the player's pairing code holds.")

include(CPack)
