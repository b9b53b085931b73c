# Bare-metal Cortex-M3 (STM32F103RB) with Debian's gcc-arm-none-eabi and
# libnewlib-arm-none-eabi. No operating system, so CMake's compiler checks
# build a static library instead of trying to link an executable.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the image formats")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size report after linking")
set(CMAKE_NM arm-none-eabi-nm CACHE FILEPATH "symbol listing for the image checks")

# Core and code generation for every language; newlib-nano for the C library.
set(QUILLON_CPU_FLAGS "-mcpu=cortex-m3 -mthumb")
set(CMAKE_C_FLAGS_INIT "${QUILLON_CPU_FLAGS} -ffunction-sections -fdata-sections --specs=nano.specs")
set(CMAKE_CXX_FLAGS_INIT "${QUILLON_CPU_FLAGS} -ffunction-sections -fdata-sections --specs=nano.specs -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${QUILLON_CPU_FLAGS}")
# The compile flags (with --specs=nano.specs) are on the link line too;
# --specs=nano.specs must not be given twice.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles -Wl,--gc-sections")

# MinSizeRel (the firmware preset) keeps CMake's own -Os -DNDEBUG.

# Headers and libraries come from the cross tree only.
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
