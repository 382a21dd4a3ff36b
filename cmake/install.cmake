# `cmake --install`: the programs, the platform library, the plug-ins, and
# what a desktop expects of an installed program (menu entry, AppStream data,
# icons, manual page, bash completion), and for plug-in authors the headers
# and the guide. CPack makes a Debian package of the same tree.
#
#   bin/                       quarry-cli, quarry-plugin-call, Quarry
#   lib/.../quarry/            the platform library
#   lib/.../quarry/plugins/    the plug-ins
#   include/quarry/            plugin.h, platform.h
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1,
#   share/bash-completion/completions, share/doc/quarry
#
# Windows keeps its own layout: the plug-ins in Quarry-Plugins beside the
# programs and the platform DLL (scripts/package-windows.sh zips it).

set(QUARRY_APP_ID invalid.quarry.Quarry)
set(QUARRY_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)

# The installed programs find the platform library relative to themselves,
# the plug-ins theirs in the folder above them.
set(programs quarry-cli quarry-plugin-call)
if(QUARRY_DESKTOP)
  list(APPEND programs Quarry)
endif()
get_property(all_plugins GLOBAL PROPERTY QUARRY_PLUGINS)
set(plugins "")
foreach(p ${all_plugins})
  if(p MATCHES "^pack[0-9]+$")
    list(APPEND plugins ${p})
  endif()
endforeach()
if(NOT WIN32)
  file(RELATIVE_PATH plugin_to_lib /${QUARRY_INSTALL_PLUGINDIR} /${QUARRY_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" plugin_to_lib "${plugin_to_lib}")
  set_target_properties(${programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${QUARRY_BIN_TO_LIBDIR}")
  set_target_properties(${plugins} PROPERTIES INSTALL_RPATH "$ORIGIN/${plugin_to_lib}")
endif()

# The programs and the plug-ins, and nothing else (scripts/demo.sh).
add_custom_target(programs)
add_dependencies(programs ${programs} ${plugins})

install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quarry-platform
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${QUARRY_INSTALL_LIBDIR} NAMELINK_SKIP
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${plugins} LIBRARY DESTINATION ${QUARRY_INSTALL_PLUGINDIR})

# For plug-in authors.
install(FILES ${CMAKE_SOURCE_DIR}/plugin-frame/include/quarry/plugin.h
              ${CMAKE_SOURCE_DIR}/platform/include/quarry/platform.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quarry)
install(FILES ${CMAKE_SOURCE_DIR}/docs/plugin-authors.md ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${QUARRY_INSTALL_DOCDIR})

if(WIN32)
  return()
endif()

# The desktop: menu entry, AppStream data, icons.
if(QUARRY_DESKTOP)
  configure_file(${QUARRY_PACKAGING}/${QUARRY_APP_ID}.metainfo.xml
                 ${CMAKE_BINARY_DIR}/packaging/${QUARRY_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${QUARRY_PACKAGING}/${QUARRY_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${QUARRY_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  file(GLOB icons ${QUARRY_PACKAGING}/icons/*.png)
  foreach(icon ${icons})
    get_filename_component(size ${icon} NAME_WE)
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME ${QUARRY_APP_ID}.png)
  endforeach()
endif()

# The manual page, written from `quarry-cli --help` at build time, so that it
# cannot say other than the program.
if(NOT CMAKE_CROSSCOMPILING)
  set(man ${CMAKE_BINARY_DIR}/packaging/quarry-cli.1)
  add_custom_command(OUTPUT ${man}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:quarry-cli> -DOUTPUT=${man} -DVERSION=${PROJECT_VERSION}
            -DDOCDIR=${CMAKE_INSTALL_PREFIX}/${QUARRY_INSTALL_DOCDIR} -P ${QUARRY_PACKAGING}/help-to-man.cmake
    DEPENDS quarry-cli ${QUARRY_PACKAGING}/help-to-man.cmake
    COMMENT "Writing the manual page of quarry-cli from its --help"
    VERBATIM)
  add_custom_target(quarry-cli-man ALL DEPENDS ${man})
  install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# bash completion: commands and options from --help, plug-in names from the
# plug-in folders.
configure_file(${QUARRY_PACKAGING}/quarry-cli.bash-completion.in
               ${CMAKE_BINARY_DIR}/packaging/quarry-cli.bash-completion @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quarry-cli.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quarry-cli)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
