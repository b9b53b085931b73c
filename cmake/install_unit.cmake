# Installs a program's systemd unit, run by `cmake --install` and CPack:
#   UNIT (the unit file), PROGRAM (its program's name), STAGE (a scratch copy).
# The unit names the program where the package puts it, /usr/bin; installed
# to another prefix (cmake --install's /usr/local) it names the program there.
file(READ "${UNIT}" text)
set(packaged "ExecStart=/usr/bin/${PROGRAM}")
string(FIND "${text}" "${packaged}" at)
if(at LESS 0)
  message(FATAL_ERROR "${UNIT} has no line ${packaged}")
endif()
string(REPLACE "${packaged}" "ExecStart=${CMAKE_INSTALL_PREFIX}/bin/${PROGRAM}" text "${text}")
get_filename_component(name "${UNIT}" NAME)
file(WRITE "${STAGE}/${name}" "${text}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system" TYPE FILE FILES "${STAGE}/${name}")
