# The MQTT client of the Linux programs: Eclipse Paho C's synchronous client
# with TLS (libpaho-mqtt3cs.a, Debian's libpaho-mqtt-dev) over OpenSSL, as the
# imported target quillon::paho_mqtt. The host links the installed packages.
# A Pi cross preset links the static libraries of its architecture, fetched
# with apt-get download and unpacked into its own build tree: installing
# libpaho-mqtt-dev:arm64 would pull the foreign C library into the system, and
# the armel one cannot be installed beside the arm64 packages at all.
if(TARGET quillon::paho_mqtt)
  return()
endif()
add_library(quillon::paho_mqtt INTERFACE IMPORTED)

if(CMAKE_CROSSCOMPILING)
  set(mqtt_root ${CMAKE_BINARY_DIR}/mqtt-${QUILLON_DEB_BUILD_ARCH})
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -a${QUILLON_DEB_BUILD_ARCH} -qDEB_HOST_MULTIARCH
                  OUTPUT_VARIABLE mqtt_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  set(mqtt_libdir ${mqtt_root}/usr/lib/${mqtt_multiarch})
  if(NOT EXISTS ${mqtt_libdir}/libpaho-mqtt3cs.a OR NOT EXISTS ${mqtt_libdir}/libssl.a)
    file(REMOVE_RECURSE ${mqtt_root})
    file(MAKE_DIRECTORY ${mqtt_root}/download)
    execute_process(COMMAND apt-get download -q libpaho-mqtt-dev:${QUILLON_DEB_BUILD_ARCH}
                            libssl-dev:${QUILLON_DEB_BUILD_ARCH}
                    WORKING_DIRECTORY ${mqtt_root}/download RESULT_VARIABLE fetched OUTPUT_QUIET
                    ERROR_VARIABLE fetch_errors)
    file(GLOB mqtt_debs ${mqtt_root}/download/*.deb)
    list(LENGTH mqtt_debs mqtt_deb_count)
    if(NOT fetched EQUAL 0 OR NOT mqtt_deb_count EQUAL 2)
      message(FATAL_ERROR "apt-get download libpaho-mqtt-dev:${QUILLON_DEB_BUILD_ARCH} libssl-dev:"
                          "${QUILLON_DEB_BUILD_ARCH} failed (run scripts/install-deps.sh, which adds the "
                          "architecture to apt):\n${fetch_errors}")
    endif()
    foreach(deb IN LISTS mqtt_debs)
      execute_process(COMMAND dpkg-deb -x ${deb} ${mqtt_root} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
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
