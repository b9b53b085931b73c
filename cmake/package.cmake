# The Debian package of quillon-pi for the build's Raspberry Pi OS
# architecture: quillon-pi_<version>_<arch>.deb with /usr/bin/quillon-pi, the
# systemd unit and the README. `cmake --build --preset <pi preset> --target package`.
if(NOT QUILLON_DEB_PACKAGE_ARCH)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon-pi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillon developers <quillon@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "TSL2581 ambient light sensor reader for the Raspberry Pi")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Reads the TSL2581 light sensor on the Raspberry Pi's I2C pins (GPIO 2 and 3)\n"
  "through the BSC1 controller and prints the illuminance in lux about every\n"
  "half second. Runs as the quillon-pi service, its lines in the journal.")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILLON_DEB_PACKAGE_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
