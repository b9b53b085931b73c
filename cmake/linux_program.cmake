# What the two Linux programs (quillon-pi, quillon-i2c) share in their builds:
# the static link of the Pi cross presets and the files of their packages.
include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)

# quillon_link_for_the_pi(<target>): on a Pi cross preset, fully static, so it
# runs whatever C library the Pi's OS has (64-bit Raspberry Pi OS before
# bookworm has an older glibc than Debian 12's cross tool chain); position
# independent (static-pie) where the C library supports it, not on Debian's
# 32-bit ARM.
function(quillon_link_for_the_pi target)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    target_link_options(${target} PRIVATE -static-pie)
  else()
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()

# quillon_install_program(<target> <component> <unit file>): the program, its
# systemd unit, the unit's options in /etc/default/<target> (<target>.default
# of the calling folder, a conffile, so a user's edit survives an upgrade), its
# manual page (<target>.1) and its documentation (the README and the manual's
# pages in docs/, the copyright and changelog of the calling folder), plus the
# lintian overrides of the static builds, as the package <target> holds them.
# QUILLON_CONTROL_EXTRA_<component> lists the package's control files
# (conffiles) for cmake/package.cmake, which adds the maintainer scripts.
function(quillon_install_program target component unit)
  install(TARGETS ${target} RUNTIME DESTINATION bin COMPONENT ${component})
  # The unit's ExecStart follows the prefix the program is installed to.
  install(CODE "set(UNIT [[${unit}]])
    set(PROGRAM ${target})
    set(STAGE [[${CMAKE_CURRENT_BINARY_DIR}/unit-${component}]])
    include([[${PROJECT_SOURCE_DIR}/cmake/install_unit.cmake]])" COMPONENT ${component})
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.default DESTINATION /etc/default RENAME ${target}
          COMPONENT ${component})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/conffiles "/etc/default/${target}\n")
  set(QUILLON_CONTROL_EXTRA_${component} ${CMAKE_CURRENT_BINARY_DIR}/conffiles CACHE INTERNAL "")
  # Debian wants the package's changelog compressed, without a time stamp.
  execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/changelog
                  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  # Its manual page, compressed the same way.
  execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${target}.1
                  OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/${target}.1.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.1.gz DESTINATION share/man/man1 COMPONENT ${component})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS changelog ${target}.1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/copyright
                ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
          DESTINATION share/doc/${target} COMPONENT ${component})
  # The manual's pages beside it, where the README's relative links lead.
  file(GLOB manual_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  install(FILES ${manual_pages} DESTINATION share/doc/${target}/docs COMPONENT ${component})
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/lintian-overrides DESTINATION share/lintian/overrides
            RENAME ${target} COMPONENT ${component})
  elseif(CMAKE_CROSSCOMPILING)
    # static-pie: lintian takes the program for a shared library without its
    # libraries (it has no NEEDED entries, by design).
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides-static-pie
         "${target}: shared-library-lacks-prerequisites [usr/bin/${target}]\n")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides-static-pie DESTINATION share/lintian/overrides
            RENAME ${target} COMPONENT ${component})
  endif()
endfunction()
