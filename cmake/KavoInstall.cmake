# The desktop side of the application folder and the install rules.
#
# The one icon source data/com.tollwick.KavoDash.svg gives the hicolor PNG sizes (rsvg-convert, at
# build time); with the launcher entry, the AppStream metainfo and the desktop registration script
# they go into the application folder's Resources (laid out like share/), so that a copy unpacked
# anywhere can register itself with the desktop.
#
# `cmake --install build --prefix DIR` lays out
#   DIR/lib/kavo-dash/Kavo Dash.app/   the application folder (runs from there, feeds the release tool)
#   DIR/bin/kavo-dash                  a link to its executable
#   DIR/bin/kavo-release               the release tool (not in the package)
#   DIR/share/applications, icons/hicolor, metainfo   where launchers and software centres look
# and the Debian package (cmake/KavoPackage.cmake) is the same tree under /usr.
if(NOT KAVO_BUILD_GUI)
  return()
endif()

# The launcher entry, icon and metainfo id. The program sets its window's icon from the same files
# and its window's WM class (the StartupWMClass below) in src/gtk/gtk_game_window.cc.
set(KAVO_APP_ID "com.tollwick.KavoDash")
set(KAVO_WM_CLASS "${KAVO_APP_ID}")
set(KAVO_HOMEPAGE "https://www.tollwick.example/" CACHE STRING "Home page named in the metainfo")
set(KAVO_SCREENSHOT_URL "https://www.tollwick.example/screenshots/kavo-dash-1.png" CACHE STRING
    "Screenshot image URL named in the metainfo")
set(KAVO_INSTALL_APP_DIR "lib/kavo-dash" CACHE STRING
    "Folder below the install prefix that holds the application folder")
if(IS_ABSOLUTE "${KAVO_INSTALL_APP_DIR}" OR KAVO_INSTALL_APP_DIR MATCHES "(^|/)\\.\\.(/|$)")
  message(FATAL_ERROR "KAVO_INSTALL_APP_DIR must be a folder below the install prefix")
endif()
set(KAVO_ICON_SIZES 16 22 24 32 48 64 128 256 512)

find_program(KAVO_RSVG_CONVERT rsvg-convert REQUIRED)

set(_share "${PROJECT_BINARY_DIR}/share")
set(_icon_source "${PROJECT_SOURCE_DIR}/data/${KAVO_APP_ID}.svg")

configure_file("${PROJECT_SOURCE_DIR}/data/${KAVO_APP_ID}.desktop.in"
               "${_share}/applications/${KAVO_APP_ID}.desktop" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/${KAVO_APP_ID}.metainfo.xml.in"
               "${_share}/metainfo/${KAVO_APP_ID}.metainfo.xml" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/data/kavo-dash-desktop-integration"
               "${PROJECT_BINARY_DIR}/desktop/kavo-dash-desktop-integration" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
configure_file("${_icon_source}" "${_share}/icons/hicolor/scalable/apps/${KAVO_APP_ID}.svg" COPYONLY)

# The release list of the metainfo names the version being built.
file(READ "${PROJECT_SOURCE_DIR}/data/${KAVO_APP_ID}.metainfo.xml.in" _metainfo)
if(NOT _metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
  message(WARNING "data/${KAVO_APP_ID}.metainfo.xml.in has no release entry for ${PROJECT_VERSION}")
endif()

set(_pngs)
foreach(size IN LISTS KAVO_ICON_SIZES)
  set(_png "${_share}/icons/hicolor/${size}x${size}/apps/${KAVO_APP_ID}.png")
  add_custom_command(OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_share}/icons/hicolor/${size}x${size}/apps"
    COMMAND "${KAVO_RSVG_CONVERT}" --width=${size} --height=${size} --keep-aspect-ratio
            --output "${_png}" "${_icon_source}"
    DEPENDS "${_icon_source}"
    COMMENT "Icon ${size}x${size}"
    VERBATIM)
  list(APPEND _pngs "${_png}")
endforeach()

# The application folder of the build tree gets the same Resources as an installed one.
set(_stamp "${PROJECT_BINARY_DIR}/desktop/resources.stamp")
add_custom_command(OUTPUT "${_stamp}"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${_share}" "${KAVO_APP_DIR}/Resources"
  COMMAND ${CMAKE_COMMAND} -E copy "${PROJECT_BINARY_DIR}/desktop/kavo-dash-desktop-integration"
          "${KAVO_APP_DIR}/kavo-dash-desktop-integration"
  COMMAND ${CMAKE_COMMAND} -E touch "${_stamp}"
  DEPENDS ${_pngs} "${_share}/applications/${KAVO_APP_ID}.desktop"
          "${_share}/metainfo/${KAVO_APP_ID}.metainfo.xml"
          "${_share}/icons/hicolor/scalable/apps/${KAVO_APP_ID}.svg"
          "${PROJECT_BINARY_DIR}/desktop/kavo-dash-desktop-integration"
  VERBATIM)
add_custom_target(kavo_desktop_files ALL DEPENDS "${_stamp}")
add_dependencies(kavo-dash kavo_desktop_files)

# ---- Install rules ----------------------------------------------------------------------------
# Modes are fixed, not taken from the umask: the release tool signs them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_data_modes FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
set(KAVO_INSTALL_APP "${KAVO_INSTALL_APP_DIR}/Kavo Dash.app")

install(TARGETS kavo-dash RUNTIME DESTINATION "${KAVO_INSTALL_APP}")
install(PROGRAMS "${PROJECT_BINARY_DIR}/desktop/kavo-dash-desktop-integration"
        DESTINATION "${KAVO_INSTALL_APP}")
# The web process extensions, where the program looks for them (src/gtk/web_process.h).
foreach(_extension kavo-web-process kavo-shared-memory)
  if(TARGET ${_extension})
    install(TARGETS ${_extension} LIBRARY DESTINATION "${KAVO_INSTALL_APP}/Resources/web-extensions"
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
install(FILES "${KAVO_APP_DIR}/Info.ini" DESTINATION "${KAVO_INSTALL_APP}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/game/" DESTINATION "${KAVO_INSTALL_APP}/Resources/game"
        ${_data_modes})
install(DIRECTORY "${_share}/" DESTINATION "${KAVO_INSTALL_APP}/Resources" ${_data_modes})
install(DIRECTORY "${_share}/icons" "${_share}/metainfo" DESTINATION share ${_data_modes})

# At install time: the link in bin/ and the launcher entry whose Exec names it by its final path
# (the prefix given to `cmake --install`, without any DESTDIR staging folder).
set(_link_target "../${KAVO_INSTALL_APP}/kavo-dash")
install(CODE "
  # A relative prefix (`cmake --install build --prefix stage`) is taken from the current folder.
  get_filename_component(_prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
  set(_root \"\$ENV{DESTDIR}\${_prefix}\")
  file(MAKE_DIRECTORY \"\${_root}/bin\" \"\${_root}/share/applications\")
  file(REMOVE \"\${_root}/bin/kavo-dash\")
  file(CREATE_LINK \"${_link_target}\" \"\${_root}/bin/kavo-dash\" SYMBOLIC)
  message(STATUS \"Installing: \${_root}/bin/kavo-dash -> ${_link_target}\")
  execute_process(
    COMMAND bash \"${KAVO_APP_DIR}/kavo-dash-desktop-integration\" entry
            \"\${_prefix}/bin/kavo-dash\"
    OUTPUT_FILE \"\${_root}/share/applications/${KAVO_APP_ID}.desktop\"
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR \"couldn't write the launcher entry\")
  endif()
  file(CHMOD \"\${_root}/share/applications/${KAVO_APP_ID}.desktop\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS \"Installing: \${_root}/share/applications/${KAVO_APP_ID}.desktop\")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_root}/bin/kavo-dash\"
       \"\${_root}/share/applications/${KAVO_APP_ID}.desktop\")
")

# The release tool goes to DIR/bin/kavo-release, beside the application folder and never inside
# it (the folder is what gets signed and published). A package build (self-installing off) leaves
# it out: a player's package holds no maker's tool.
if(KAVO_SELF_INSTALL)
  install(TARGETS kavo-release RUNTIME DESTINATION bin)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/KavoPackage.cmake)

if(KAVO_BUILD_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
