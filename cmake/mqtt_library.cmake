# The MQTT client of the Linux programs: Eclipse Paho C's synchronous client
# with TLS (libpaho-mqtt3cs.a, Debian's libpaho-mqtt-dev) over OpenSSL, as the
# imported target quillon::paho_mqtt. The host links the installed packages.
# A Pi cross preset links the static libraries of its architecture, which
# scripts/install-deps.sh unpacks into /opt/quillon/mqtt-<arch>: installing
# libpaho-mqtt-dev:arm64 would pull the foreign C library into the system, and
# the armel one cannot be installed beside the arm64 packages at all.
if(TARGET quillon::paho_mqtt)
  return()
endif()
add_library(quillon::paho_mqtt INTERFACE IMPORTED)

if(CMAKE_CROSSCOMPILING)
  set(QUILLON_MQTT_ROOT /opt/quillon/mqtt-${QUILLON_DEB_BUILD_ARCH}
      CACHE PATH "libpaho-mqtt-dev and libssl-dev of the target architecture unpacked (scripts/install-deps.sh)")
  set(mqtt_root ${QUILLON_MQTT_ROOT})
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -a${QUILLON_DEB_BUILD_ARCH} -qDEB_HOST_MULTIARCH
                  OUTPUT_VARIABLE mqtt_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  set(mqtt_libdir ${mqtt_root}/usr/lib/${mqtt_multiarch})
  foreach(file ${mqtt_libdir}/libpaho-mqtt3cs.a ${mqtt_libdir}/libssl.a ${mqtt_libdir}/libcrypto.a
               ${mqtt_root}/usr/include/MQTTClient.h)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "libpaho-mqtt-dev:${QUILLON_DEB_BUILD_ARCH} and libssl-dev:${QUILLON_DEB_BUILD_ARCH} not "
                          "found in ${mqtt_root} (run scripts/install-deps.sh, which adds the architecture to apt "
                          "and unpacks the packages there)")
    endif()
  endforeach()
  # OpenSSL's static libcrypto wants the C library's dlopen and pthreads.
  set(mqtt_system_libraries Threads::Threads ${CMAKE_DL_LIBS})
  find_package(Threads REQUIRED)
  target_include_directories(quillon::paho_mqtt SYSTEM INTERFACE ${mqtt_root}/usr/include)
  target_link_libraries(quillon::paho_mqtt INTERFACE ${mqtt_libdir}/libpaho-mqtt3cs.a ${mqtt_libdir}/libssl.a
                                                     ${mqtt_libdir}/libcrypto.a ${mqtt_system_libraries})
else()
  find_package(Threads REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_path(PAHO_MQTT_INCLUDE_DIR MQTTClient.h REQUIRED)
  find_library(PAHO_MQTT_STATIC_LIBRARY NAMES libpaho-mqtt3cs.a REQUIRED)
  target_include_directories(quillon::paho_mqtt SYSTEM INTERFACE ${PAHO_MQTT_INCLUDE_DIR})
  target_link_libraries(quillon::paho_mqtt INTERFACE ${PAHO_MQTT_STATIC_LIBRARY} OpenSSL::SSL OpenSSL::Crypto
                                                     Threads::Threads)
endif()
