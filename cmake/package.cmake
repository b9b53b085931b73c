# The Debian packages of the Linux programs for the build's Raspberry Pi OS
# architecture, one per program: quillon-pi_<version>_<arch>.deb (install
# component pi) and quillon-i2c_<version>_<arch>.deb (component i2c), each
# with its program, its systemd unit and the README.
# `cmake --build --preset <pi preset> --target package`.
if(NOT QUILLON_DEB_PACKAGE_ARCH)
  return()
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
set(QUILLON_PACKAGE_UNITS)
if(TARGET quillon-pi)
  list(APPEND CPACK_COMPONENTS_ALL pi)
  # The plain unit and the MQTT one: the scripts manage both.
  list(APPEND QUILLON_PACKAGE_UNITS "quillon-pi.service quillon-pi-mqtt.service")
endif()
if(TARGET quillon-i2c)
  list(APPEND CPACK_COMPONENTS_ALL i2c)
  list(APPEND QUILLON_PACKAGE_UNITS "quillon-i2c.service quillon-i2c-mqtt.service")
endif()
set(CPACK_PACKAGE_NAME quillon)
# Packages of other sensor settings than the defaults carry them in their
# version (1.0.0+gain8x), so they never pass for the default build.
quillon_build_version(CPACK_PACKAGE_VERSION)
set(CPACK_PACKAGE_CONTACT "Quillon developers <quillon@example.org>")
# First line of each description: the package's summary.
set(CPACK_DEBIAN_PI_PACKAGE_NAME quillon-pi)
string(CONCAT CPACK_DEBIAN_PI_DESCRIPTION
  "TSL2581 ambient light sensor reader for the Raspberry Pi\n"
  "Reads the TSL2581 light sensor on the Raspberry Pi's I2C pins (GPIO 2 and 3)\n"
  "through the BSC1 controller and prints the illuminance in lux about every\n"
  "half second. Runs as the quillon-pi service, its lines in the journal.")
set(CPACK_DEBIAN_I2C_PACKAGE_NAME quillon-i2c)
string(CONCAT CPACK_DEBIAN_I2C_DESCRIPTION
  "TSL2581 ambient light sensor reader on Linux's i2c-dev interface\n"
  "Reads the TSL2581 light sensor through the kernel's I2C driver\n"
  "(${QUILLON_I2C_BUS}) on any Raspberry Pi, the Pi 5 included, or another\n"
  "Linux board, and prints the illuminance in lux about every half second.\n"
  "Needs no root: runs as the quillon-i2c service, an unprivileged user in\n"
  "the i2c group, its lines in the journal.")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUILLON_DEB_PACKAGE_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Maintainer scripts as Debian's systemd helpers write them: the unit is
# stopped on removal, masked then and forgotten on purge, never enabled or
# started by the installation itself.
foreach(component units IN ZIP_LISTS CPACK_COMPONENTS_ALL QUILLON_PACKAGE_UNITS)
  string(TOUPPER ${component} upper)
  set(scripts)
  set(SYSTEM_USER "")
  if(component STREQUAL "pi")
    # The service's own system user, as Debian's sysusers helper creates it.
    string(CONCAT SYSTEM_USER
      "\nif [ \"$1\" = \"configure\" ] && command -v systemd-sysusers >/dev/null; then\n"
      "\tsystemd-sysusers quillon-pi.conf\n"
      "fi\n")
  endif()
  foreach(script postinst prerm postrm)
    set(UNITS ${units})
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in ${CMAKE_BINARY_DIR}/debian/${component}/${script}
                   @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
    list(APPEND scripts ${CMAKE_BINARY_DIR}/debian/${component}/${script})
  endforeach()
  # With the conffiles (/etc/default/<program>: dpkg keeps a user's edit on
  # upgrade) in the same control area.
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${QUILLON_CONTROL_EXTRA_${component}} ${scripts})
endforeach()
include(CPack)
