# Installing and packaging: the programs in bin, the read-only resource folder in share/quendle
# (found from bin as "../share/quendle"; the data folder stays in the user's $XDG_DATA_HOME), a
# desktop entry and icon; CPack makes the Debian package that the update tool installs.
include(GNUInstallDirs)

# The client's own version text ("v3.0.0 Build 1") is the one of QuendleClient.cfg; the package
# version follows it, so the update check compares what the package really holds.
file(STRINGS ${QUENDLE_RESOURCE_DIR}/QuendleClient.cfg version_line REGEX "^Version=")
if(NOT version_line MATCHES "^Version=(v([0-9]+\\.[0-9]+\\.[0-9]+) Build ([0-9]+))$")
  message(FATAL_ERROR "QuendleClient.cfg: Version must read \"vX.Y.Z Build N\", not \"${version_line}\"")
endif()
set(QUENDLE_VERSION_TEXT ${CMAKE_MATCH_1})
set(QUENDLE_BUILD_NUMBER ${CMAKE_MATCH_3})
if(NOT CMAKE_MATCH_2 VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "QuendleClient.cfg: Version ${CMAKE_MATCH_2} differs from the project's ${PROJECT_VERSION}")
endif()

set(QUENDLE_INSTALL_RESOURCE_DIR ${CMAKE_INSTALL_DATADIR}/quendle)
install(TARGETS QuendleClient Refitter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The resources as they lie beside the built program: the sources, and the system sets with the
# databases made at build time.
install(DIRECTORY ${QUENDLE_RESOURCE_DIR}/ DESTINATION ${QUENDLE_INSTALL_RESOURCE_DIR}
  PATTERN SysTemplates EXCLUDE
  PATTERN SysLetter EXCLUDE
  PATTERN RefitterBanner.png EXCLUDE
  PATTERN "*.md" EXCLUDE
  PATTERN ".keep" EXCLUDE)
install(DIRECTORY ${QUENDLE_OUTPUT_DIR}/SysTemplates ${QUENDLE_OUTPUT_DIR}/SysLetter
  DESTINATION ${QUENDLE_INSTALL_RESOURCE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quendle-mail.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quendle-mail.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT deb_arch)
  set(deb_arch amd64)
endif()
set(QUENDLE_DEB_FILE quendle-mail_${PROJECT_VERSION}-${QUENDLE_BUILD_NUMBER}_${deb_arch}.deb)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quendle-mail)
set(CPACK_PACKAGE_VENDOR Quendle)
set(CPACK_PACKAGE_CONTACT "Quendle <support@quendle.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quendle Mail: mail client for foreign trade, with its update tool Refitter")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
set(CPACK_DEBIAN_FILE_NAME ${QUENDLE_DEB_FILE})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUENDLE_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# The libraries the programs link come from dpkg-shlibdeps; what they load at run time is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-cjk")
# Refitter installs an update through pkexec when it does not run as root.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
include(CPack)

# The update server's information file announcing this package (with the package and its ".sig"
# under "Update/Install/" of the server).
configure_file(${PROJECT_SOURCE_DIR}/packaging/info.json.in ${CMAKE_BINARY_DIR}/package/Update/info.json @ONLY)
