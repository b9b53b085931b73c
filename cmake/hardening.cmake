# Debian's hardening flags for the Linux programs, as dpkg-buildflags gives
# them for the build's Debian architecture with every feature on: stack
# protector, _FORTIFY_SOURCE, format checks, RELRO with BIND_NOW. PIE is the
# compiler's default.
# Debug and optimisation flags are the build type's, not these.
# Asked of dpkg once per configure, however many folders include this file;
# each including folder gets the answers as variables.
get_property(_quillon_hardening_known GLOBAL PROPERTY QUILLON_HARDENING_KNOWN SET)
if(NOT _quillon_hardening_known)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  find_program(DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
  if(NOT QUILLON_DEB_BUILD_ARCH)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUILLON_DEB_BUILD_ARCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  function(_quillon_buildflags kind)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_ARCHITECTURE} -a${QUILLON_DEB_BUILD_ARCH} -c ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-ffile-prefix-map=")
    set_property(GLOBAL PROPERTY QUILLON_HARDENING_${kind} ${flags})
  endfunction()
  _quillon_buildflags(CPPFLAGS)
  _quillon_buildflags(CXXFLAGS)
  _quillon_buildflags(LDFLAGS)
  set_property(GLOBAL PROPERTY QUILLON_DEB_BUILD_ARCH ${QUILLON_DEB_BUILD_ARCH})
  set_property(GLOBAL PROPERTY QUILLON_HARDENING_KNOWN TRUE)
  set(_quillon_hardening_report ON)
endif()
get_property(QUILLON_DEB_BUILD_ARCH GLOBAL PROPERTY QUILLON_DEB_BUILD_ARCH)
foreach(_quillon_kind CPPFLAGS CXXFLAGS LDFLAGS)
  get_property(QUILLON_HARDENING_${_quillon_kind} GLOBAL PROPERTY QUILLON_HARDENING_${_quillon_kind})
endforeach()
if(_quillon_hardening_report)
  message(STATUS "Debian hardening (${QUILLON_DEB_BUILD_ARCH}): ${QUILLON_HARDENING_CPPFLAGS} ${QUILLON_HARDENING_CXXFLAGS} ${QUILLON_HARDENING_LDFLAGS}")
  unset(_quillon_hardening_report)
endif()

function(quillon_harden target)
  target_compile_options(${target} PRIVATE ${QUILLON_HARDENING_CPPFLAGS} ${QUILLON_HARDENING_CXXFLAGS})
  target_link_options(${target} PRIVATE ${QUILLON_HARDENING_LDFLAGS})
endfunction()
