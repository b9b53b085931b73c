# Debian's hardening flags for the Linux programs, as dpkg-buildflags gives
# them for the build's Debian architecture with every feature on: stack
# protector, _FORTIFY_SOURCE, format checks, RELRO with BIND_NOW. PIE is the
# compiler's default.
# Debug and optimisation flags are the build type's, not these.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
find_program(DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
if(NOT QUILLON_DEB_BUILD_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QUILLON_DEB_BUILD_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()

function(quillon_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_ARCHITECTURE} -a${QUILLON_DEB_BUILD_ARCH} -c ${DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-ffile-prefix-map=")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

quillon_buildflags(CPPFLAGS QUILLON_HARDENING_CPPFLAGS)
quillon_buildflags(CXXFLAGS QUILLON_HARDENING_CXXFLAGS)
quillon_buildflags(LDFLAGS QUILLON_HARDENING_LDFLAGS)
message(STATUS "Debian hardening (${QUILLON_DEB_BUILD_ARCH}): ${QUILLON_HARDENING_CPPFLAGS} ${QUILLON_HARDENING_CXXFLAGS} ${QUILLON_HARDENING_LDFLAGS}")

function(quillon_harden target)
  target_compile_options(${target} PRIVATE ${QUILLON_HARDENING_CPPFLAGS} ${QUILLON_HARDENING_CXXFLAGS})
  target_link_options(${target} PRIVATE ${QUILLON_HARDENING_LDFLAGS})
endfunction()
