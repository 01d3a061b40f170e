# The Debian package, made by CPack from the install tree under /usr:
#   cmake -S . -B build-deb -G Ninja -DKAVO_SELF_INSTALL=OFF -DKAVO_BUILD_TESTS=OFF
#   cmake --build build-deb && (cd build-deb && cpack -G DEB)
# A system-wide copy sits in a root-owned folder and is updated by the package manager, so the
# package needs a build with self-installing turned off; cpack refuses any other build.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kavo-dash")
set(CPACK_PACKAGE_VENDOR "Tollwick Games")
set(CPACK_PACKAGE_CONTACT "Tollwick Games <support@tollwick.example>" CACHE STRING
    "Maintainer of the Debian package")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "arcade game: ride Kavo's scooter through the city")
set(CPACK_PACKAGE_DESCRIPTION
    "Kavo is a scooter courier. Switch between three lanes, grab gems, dodge crates, cones and\n\
barriers or dash straight through them, and deliver across six districts of the city map.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "kavo-dash")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KAVO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# WebKit runs the game's page in its web content sandbox, which it starts through these two
# programs (by path, so no library dependency names them); shlibdeps adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/desktop/package-check.cmake")
file(WRITE "${PROJECT_BINARY_DIR}/desktop/package-check.cmake" "
if(NOT ${KAVO_SELF_INSTALL_CXX} STREQUAL false)
  message(FATAL_ERROR \"A package is made from a build configured with -DKAVO_SELF_INSTALL=OFF: \"
                      \"a system-wide copy must not try to replace itself.\")
endif()
")

include(CPack)
