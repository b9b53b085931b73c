# Every 32-bit Raspberry Pi, the ARM1176 (ARMv6) of the Pi 1 and Zero
# included: Debian's armel cross compiler, ARM code for ARMv6 (Debian's armhf
# is ARMv7 and Thumb-2 throughout, which an ARM1176 cannot run). Linked fully
# static, the program needs nothing of the Pi's own libraries and runs on
# 32- and 64-bit Raspberry Pi OS alike.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(CMAKE_C_FLAGS_INIT "-march=armv6 -marm")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -marm")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi /usr/lib/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
# The Debian architecture of the build (dpkg-buildflags) and of its package:
# 32-bit Raspberry Pi OS is armhf, whose dpkg takes this static program.
set(QUILLON_DEB_BUILD_ARCH armel)
set(QUILLON_DEB_PACKAGE_ARCH armhf)
