# cmake -DBUILD_DIR=<build> -DDEST=<scratch folder> -P InstallTree.cmake
# Installs the build into a scratch DESTDIR, checks the tree, and starts the installed client once:
# it must find its resources in share/quendle and write only into its data folder. The client runs
# until it is asked to end: it gets SIGTERM after a few seconds and must then end cleanly (status 0).
file(REMOVE_RECURSE ${DEST})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${DEST} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(root ${DEST}/usr)
foreach(file
    bin/QuendleClient bin/Refitter
    share/quendle/QuendleClient.cfg share/quendle/Template.ini share/quendle/Skin/Message.cfg
    share/quendle/SysTemplates/Templates.db share/quendle/SysLetter/Letter.db
    share/applications/quendle-mail.desktop share/icons/hicolor/scalable/apps/quendle-mail.svg)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file bin/BuildSystemSets share/quendle/RefitterBanner.png share/quendle/.keep share/quendle/Accounts)
  if(EXISTS ${root}/${file})
    message(FATAL_ERROR "installed but not wanted: ${file}")
  endif()
endforeach()
file(READ ${root}/share/applications/quendle-mail.desktop desktop)
if(NOT desktop MATCHES "\nExec=QuendleClient\n" OR NOT desktop MATCHES "\nIcon=quendle-mail\n")
  message(FATAL_ERROR "the desktop entry does not start the installed client:\n${desktop}")
endif()

# The installed configuration's servers are pointed at a closed loopback port, so the update check and
# the platform calls of the running client never leave the machine.
file(READ ${root}/share/quendle/QuendleClient.cfg config)
string(REGEX REPLACE "[a-z]+\\.quendle\\.com(:[0-9]+)?" "127.0.0.1:9" config "${config}")
file(WRITE ${root}/share/quendle/QuendleClient.cfg "${config}")
file(MAKE_DIRECTORY ${DEST}/home/runtime)
file(CHMOD ${DEST}/home/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

file(GLOB_RECURSE before RELATIVE ${root} ${root}/*)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=QDC2FOLDER HOME=${DEST}/home XDG_DATA_HOME=${DEST}/home/data
          XDG_CONFIG_HOME=${DEST}/home/config XDG_RUNTIME_DIR=${DEST}/home/runtime QT_QPA_PLATFORM=offscreen
          timeout --preserve-status -s TERM 5 ${root}/bin/QuendleClient
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the installed client ended with ${rc}")
endif()
set(data "${DEST}/home/data/Quendle 3 Mail")
foreach(file Templates/Templates.db Letter/Letter.db QuendleClient.cfg Log)
  if(NOT EXISTS "${data}/${file}")
    message(FATAL_ERROR "the installed client did not make ${file} in its data folder")
  endif()
endforeach()
file(GLOB_RECURSE after RELATIVE ${root} ${root}/*)
if(NOT before STREQUAL after)
  message(FATAL_ERROR "the installed client wrote into the installation")
endif()
file(REMOVE_RECURSE ${DEST})
