# What a player downloads: install() rules and CPack. The Linux build makes a .tar.gz and a
# .deb (the executable in bin/, the player README in share/doc/cindermoth-sync); the Windows
# build makes a .zip holding the executable and README.txt side by side. scripts/package
# runs both and adds SHA256SUMS.
include(GNUInstallDirs)

set(CM_PLAYER_README ${PROJECT_SOURCE_DIR}/docs/README.player.txt)
if(WIN32)
  install(TARGETS cindermoth-sync RUNTIME DESTINATION .)
  # Notepad and the like expect CRLF line ends.
  configure_file(${CM_PLAYER_README} ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  install(TARGETS cindermoth-sync RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CM_PLAYER_README} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/cindermoth-sync
          RENAME README)
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()

set(CPACK_PACKAGE_NAME cindermoth-sync)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Cindermoth")
set(CPACK_PACKAGE_CONTACT "Cindermoth developers <sync@cindermoth.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://cindermoth.app")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sends the Cindermoth add-on's saved file, sealed, to My Cindermoth")
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Cindermoth Sync runs beside World of Warcraft and sends what the player chose to share\n\
from the Cindermoth add-on's saved file to the page My Cindermoth, sealed with a key that\n\
only the player's pairing code holds.")

include(CPack)
