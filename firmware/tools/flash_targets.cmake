# Targets that put the image on a Nucleo-F103RB through its ST-LINK:
#   flash         openocd with its board file: program the ELF, verify, reset
#   flash-stlink  st-flash: write the .bin at the start of flash, reset
# Both tools end on their own with a message and a non-zero status when no
# ST-LINK is attached, so neither target can hang a build.
# (Debian: openocd, stlink-tools; scripts/install-deps.sh flash.)
find_program(QUILLON_OPENOCD openocd)
find_program(QUILLON_ST_FLASH st-flash)
set(QUILLON_OPENOCD_BOARD board/st_nucleo_f103rb.cfg CACHE STRING "The openocd board file of the flash target")

# A target whose tool is missing says which package brings it, and fails.
function(quillon_flash_target name tool package)
  if(tool)
    add_custom_target(${name} ${ARGN} DEPENDS Quillon USES_TERMINAL VERBATIM)
  else()
    add_custom_target(${name}
      COMMAND ${CMAKE_COMMAND} -E echo "${name}: ${package} is not installed (scripts/install-deps.sh flash)"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  endif()
endfunction()

quillon_flash_target(flash "${QUILLON_OPENOCD}" openocd
  COMMAND ${QUILLON_OPENOCD} -f ${QUILLON_OPENOCD_BOARD}
          -c "program $<TARGET_FILE:Quillon> verify reset exit"
  COMMENT "Flashing Quillon.elf with openocd (${QUILLON_OPENOCD_BOARD})")
quillon_flash_target(flash-stlink "${QUILLON_ST_FLASH}" stlink-tools
  COMMAND ${QUILLON_ST_FLASH} --reset write $<TARGET_FILE_DIR:Quillon>/Quillon.bin 0x8000000
  COMMENT "Flashing Quillon.bin with st-flash")
