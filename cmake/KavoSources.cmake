# Targets. Each layer sees only the layers under it: the core has no GTK, WebKit or libsoup on its
# include path; the platform layer implements the core's interfaces; the program sits on top.

set(KAVO_CORE_DIRS shell selftest updater bridge content save relay util)
set(KAVO_CORE_SOURCES)
foreach(dir IN LISTS KAVO_CORE_DIRS)
  file(GLOB _srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cc)
  list(APPEND KAVO_CORE_SOURCES ${_srcs})
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/src/util/build_config.h.in
               ${PROJECT_BINARY_DIR}/generated/build_config.h @ONLY)

add_library(kavo_core STATIC ${KAVO_CORE_SOURCES})
target_include_directories(kavo_core PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
target_compile_options(kavo_core PRIVATE ${KAVO_WARNINGS})
target_link_libraries(kavo_core PUBLIC OpenSSL::Crypto Threads::Threads)

# The scripts the core places into pages, and the helper that picks a save's text out of a posted
# value, from their .js files (see KavoEmbed.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/KavoEmbed.cmake)
kavo_embed_scripts(kavo_core src/bridge/bootstrap.js src/bridge/style.js src/bridge/console.js
                   src/save/plain_save.js)

# The program's start rules that need no display (which save folder a start belongs to, what its
# arguments ask), apart so that unit tests link them without GTK.
add_library(kavo_start STATIC ${PROJECT_SOURCE_DIR}/src/app/instance_key.cc
                              ${PROJECT_SOURCE_DIR}/src/app/command_line.cc)
target_compile_options(kavo_start PRIVATE ${KAVO_WARNINGS})
target_link_libraries(kavo_start PUBLIC kavo_core)

# The application folder laid out in the build tree: the executable, Resources/game and the info
# file with the short version.
set(KAVO_APP_DIR "${PROJECT_BINARY_DIR}/Kavo Dash.app")
file(MAKE_DIRECTORY "${KAVO_APP_DIR}/Resources")
file(WRITE "${KAVO_APP_DIR}/Info.ini" "[Bundle]\nShortVersion=${PROJECT_VERSION}\n")

if(KAVO_BUILD_GUI)
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
  # The display connection's own libraries, for watching it (src/gtk/display_watch.cc); GTK's
  # development package brings their headers.
  pkg_check_modules(DISPLAY_LIBS REQUIRED IMPORTED_TARGET x11 wayland-client)
  pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)  # the GL renderer probe

  file(GLOB KAVO_PLATFORM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/gtk/*.cc)
  add_library(kavo_platform STATIC ${KAVO_PLATFORM_SOURCES})
  target_compile_options(kavo_platform PRIVATE ${KAVO_WARNINGS} -Wno-pedantic)
  target_link_libraries(kavo_platform PUBLIC kavo_core PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::SOUP
                        PkgConfig::DISPLAY_LIBS PkgConfig::EGL)
  kavo_embed_scripts(kavo_platform src/gtk/media_shim.js src/gtk/canvas_signal.js src/gtk/file_read.js)

  add_executable(kavo-dash ${PROJECT_SOURCE_DIR}/src/app/main.cc ${PROJECT_SOURCE_DIR}/src/app/application.cc
                           ${PROJECT_SOURCE_DIR}/src/app/single_instance.cc)
  target_compile_options(kavo-dash PRIVATE ${KAVO_WARNINGS} -Wno-pedantic)
  target_link_libraries(kavo-dash PRIVATE kavo_platform kavo_start)
  set_target_properties(kavo-dash PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KAVO_APP_DIR}")
  # The demo game ships inside the application folder; a link keeps `build/kavo-dash` handy.
  add_custom_command(TARGET kavo-dash POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${KAVO_APP_DIR}/Resources/game"
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${PROJECT_SOURCE_DIR}/game" "${KAVO_APP_DIR}/Resources/game"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "Kavo Dash.app/kavo-dash" "${PROJECT_BINARY_DIR}/kavo-dash"
    VERBATIM)
  # Web process extensions, loaded by WebKit from the application folder into every web process.
  # kavo-web-process keeps the sound libraries' notices about a missing device off the terminal
  # (src/gtk/web_process.h); it sets alsa-lib's error handler, so it links alsa-lib.
  pkg_check_modules(WEBEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  # The extensions are loaded into WebKit's own processes, which are not built with the
  # sanitizers: a module that carried them could not be loaded there (its runtime must come first
  # in a process), so they are built without them in every configuration.
  function(kavo_web_extension target source)
    add_library(${target} MODULE ${PROJECT_SOURCE_DIR}/${source})
    target_compile_options(${target} PRIVATE ${KAVO_WARNINGS} -Wno-pedantic -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
    target_link_libraries(${target} PRIVATE PkgConfig::WEBEXT)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${KAVO_APP_DIR}/Resources/web-extensions")
    add_dependencies(kavo-dash ${target})
  endfunction()
  kavo_web_extension(kavo-web-process src/gtk/webext/web_process_extension.cc)
  target_link_libraries(kavo-web-process PRIVATE PkgConfig::ALSA)
  # KavoNative.readFile's side in the web process (src/gtk/game_file_reads.h).
  target_sources(kavo-web-process PRIVATE ${PROJECT_SOURCE_DIR}/src/gtk/webext/file_reader.cc)
  # Shared memory for threaded WebAssembly: a second extension turns on JavaScriptCore's option in
  # the game's web processes.
  if(KAVO_SHARED_MEMORY)
    kavo_web_extension(kavo-shared-memory src/gtk/webext/shared_memory_extension.cc)
    target_compile_definitions(kavo_platform PRIVATE KAVO_SHARED_MEMORY=1)
  endif()
endif()

if(KAVO_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
if(KAVO_BUILD_BENCH)
  add_subdirectory(bench)
endif()
if(KAVO_FUZZ)
  add_subdirectory(fuzz)
endif()

# The maker's release tool (src/release): keygen and publish, signing with the manifest code the
# program verifies with. It needs no GTK, so it is built in every configuration;
# scripts/publish-release.sh builds just this target in a folder of its own. The unit tests run
# the built tool.
file(GLOB KAVO_RELEASE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/release/*.cc)
add_executable(kavo-release ${KAVO_RELEASE_SOURCES})
target_compile_options(kavo-release PRIVATE ${KAVO_WARNINGS})
target_link_libraries(kavo-release PRIVATE kavo_core)
if(TARGET kavo_unit_tests)
  target_compile_definitions(kavo_unit_tests PRIVATE KAVO_RELEASE_TOOL="$<TARGET_FILE:kavo-release>")
  add_dependencies(kavo_unit_tests kavo-release)
endif()
