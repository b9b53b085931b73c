# What the test areas that run the Linux programs share.

# quillon_runs_both_programs(<target> <PRIVATE|PUBLIC>): the target runs
# quillon-i2c on the simulated i2c-dev interface and quillon-pi-sim, through
# the runners of tests/pi and tests/i2cdev; `scope` passes their paths on to
# the target's users (a support library's) or not.
function(quillon_runs_both_programs target scope)
  set(pi_tests ${PROJECT_SOURCE_DIR}/tests/pi)
  set(i2c_tests ${PROJECT_SOURCE_DIR}/tests/i2cdev)
  target_sources(${target} PRIVATE ${pi_tests}/pi_sim_run.cpp ${i2c_tests}/i2c_sim_run.cpp)
  target_include_directories(${target} ${scope} ${pi_tests} ${i2c_tests})
  target_link_libraries(${target} ${scope} quillon_test_support)
  target_compile_definitions(${target} ${scope}
    QUILLON_I2C_BINARY="$<TARGET_FILE:quillon-i2c>"
    QUILLON_I2CDEV_SIM_LIBRARY="$<TARGET_FILE:quillon_i2cdev_sim>"
    QUILLON_PI_SIM_BINARY="$<TARGET_FILE:quillon-pi-sim>"
    QUILLON_I2C_BUS="${QUILLON_I2C_BUS}" QUILLON_VERSION="${PROJECT_VERSION}")
  add_dependencies(${target} quillon-i2c quillon_i2cdev_sim quillon-pi-sim)
endfunction()

# quillon_looks_into_packages(<target>): the target checks the Pi cross
# presets' programs and Debian packages with the packager's tools and
# qemu-user (the optional ones' tests skip where they are missing).
function(quillon_looks_into_packages target)
  find_program(QUILLON_READELF readelf REQUIRED)
  find_program(QUILLON_DPKG_DEB dpkg-deb REQUIRED)
  find_program(QUILLON_LINTIAN lintian)
  find_program(QUILLON_SYSTEMD_ANALYZE systemd-analyze)
  find_program(QUILLON_QEMU_AARCH64 qemu-aarch64)
  find_program(QUILLON_QEMU_ARM qemu-arm)
  target_compile_definitions(${target} PRIVATE
    QUILLON_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QUILLON_VERSION="${PROJECT_VERSION}"
    QUILLON_READELF="${QUILLON_READELF}" QUILLON_DPKG_DEB="${QUILLON_DPKG_DEB}"
    QUILLON_LINTIAN="${QUILLON_LINTIAN}" QUILLON_SYSTEMD_ANALYZE="${QUILLON_SYSTEMD_ANALYZE}"
    QUILLON_QEMU_AARCH64="${QUILLON_QEMU_AARCH64}" QUILLON_QEMU_ARM="${QUILLON_QEMU_ARM}")
endfunction()
