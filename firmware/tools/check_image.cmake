# Checks a linked Quillon image; any failure fails the build.
#   cmake -DELF=<image> -DNM=<nm> -DOBJCOPY=<objcopy> -DSIZE=<size> -P check_image.cmake
# - no allocator or heap: malloc, free, _sbrk and their relatives are absent;
# - no C library stdio: the console has its own formatter (console_format.h),
#   so printf, the stream code and newlib's reentrancy data stay out;
# - vector table: 59 words at the start of flash, entry 0 the stack top,
#   handler entries odd (Thumb) and naming the expected handlers;
# - stack: 1 KiB, 8-byte aligned, above all RAM data, inside the 20 KiB RAM.
# Prints the flash and RAM figures at the end.
cmake_minimum_required(VERSION 3.25)

foreach(var ELF NM OBJCOPY SIZE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_image: ${var} not given")
  endif()
endforeach()

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# ---------------------------------------------------------------- symbols
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_image: ${NM} failed on ${ELF}")
endif()
string(REPLACE "\n" ";" nm_lines "${nm_out}")
set(symbol_names "")
foreach(line IN LISTS nm_lines)
  if(line MATCHES "^([0-9a-fA-F]+) ([A-Za-z]) (.+)$")
    set(name "${CMAKE_MATCH_3}")
    math(EXPR value "0x${CMAKE_MATCH_1}")
    set("sym_${name}" ${value})
    list(APPEND symbol_names "${name}")
  elseif(line MATCHES "^ +U (.+)$")
    fail("undefined symbol in the image: ${CMAKE_MATCH_1}")
  endif()
endforeach()

set(heap_symbols
  malloc _malloc_r calloc _calloc_r realloc _realloc_r free _free_r
  memalign _memalign_r _malloc_usable_size_r
  sbrk _sbrk _sbrk_r __real__malloc_r __real__realloc_r __real__free_r)
foreach(name IN LISTS heap_symbols)
  if(DEFINED "sym_${name}")
    fail("heap code linked in: ${name}")
  endif()
endforeach()

set(stdio_symbols
  printf _printf_r iprintf _iprintf_r vprintf vfprintf _vfprintf_r vfiprintf _vfiprintf_r _printf_i
  _printf_common puts _puts_r putchar _putchar_r fputc _fputc_r fputs _fputs_r fwrite _fwrite_r
  snprintf _snprintf_r sprintf _sprintf_r __sinit __swsetup_r __swbuf_r __sfvwrite_r __sflush_r
  fflush _fflush_r _fwalk_reent _impure_ptr _global_impure_ptr impure_data)
foreach(name IN LISTS stdio_symbols)
  if(DEFINED "sym_${name}")
    fail("C library stdio linked in: ${name}")
  endif()
endforeach()
# The linker's --wrap leaves its __wrap_ and __real_ names behind.
foreach(name IN LISTS symbol_names)
  if(name MATCHES "^__(wrap|real)_")
    fail("a wrapped library function: ${name}")
  endif()
endforeach()

macro(need_symbol name)
  if(NOT DEFINED "sym_${name}")
    fail("symbol missing: ${name}")
    set("sym_${name}" 0)
  endif()
endmacro()

# ---------------------------------------------------------------- sections
execute_process(COMMAND ${SIZE} -A ${ELF} OUTPUT_VARIABLE size_a RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_image: ${SIZE} failed on ${ELF}")
endif()
string(REPLACE "\n" ";" size_lines "${size_a}")
foreach(line IN LISTS size_lines)
  if(line MATCHES "^(\\.[A-Za-z_.]+) +([0-9]+) +([0-9]+)")
    set("sec_size_${CMAKE_MATCH_1}" ${CMAKE_MATCH_2})
    set("sec_addr_${CMAKE_MATCH_1}" ${CMAKE_MATCH_3})
  endif()
endforeach()

set(flash_start 134217728)  # 0x08000000
set(flash_end 134348800)    # 0x08000000 + 128 KiB
set(ram_start 536870912)    # 0x20000000
set(ram_end 536891392)      # 0x20000000 + 20 KiB

if(NOT DEFINED "sec_addr_.isr_vector")
  fail("no .isr_vector section")
else()
  if(NOT "${sec_addr_.isr_vector}" EQUAL flash_start)
    fail(".isr_vector is not at the start of flash")
  endif()
  if(NOT "${sec_size_.isr_vector}" EQUAL 236)
    fail(".isr_vector holds ${sec_size_.isr_vector} bytes, not 59 words")
  endif()
endif()

# ---------------------------------------------------------------- vector table
set(vector_bin "${ELF}.vectors.bin")
execute_process(COMMAND ${OBJCOPY} -O binary -j .isr_vector ${ELF} ${vector_bin} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_image: cannot extract the vector table")
endif()
file(READ ${vector_bin} vector_hex HEX)
file(REMOVE ${vector_bin})
string(LENGTH "${vector_hex}" hex_len)
math(EXPR word_count "${hex_len} / 8")

# Entries 1-15 by name; 0 marks a reserved entry. 16-58 are Default_Handler but
# for 54, USART2 (the console's receive interrupt).
set(core_entries
  Reset_Handler NMI_Handler HardFault_Handler MemManage_Handler BusFault_Handler
  UsageFault_Handler 0 0 0 0 SVC_Handler DebugMon_Handler 0 PendSV_Handler SysTick_Handler)
need_symbol(_estack)
need_symbol(Default_Handler)

if(word_count EQUAL 59)
  foreach(index RANGE 0 58)
    math(EXPR at "${index} * 8")
    string(SUBSTRING "${vector_hex}" ${at} 8 le)
    # Little-endian bytes to a number.
    string(SUBSTRING "${le}" 0 2 b0)
    string(SUBSTRING "${le}" 2 2 b1)
    string(SUBSTRING "${le}" 4 2 b2)
    string(SUBSTRING "${le}" 6 2 b3)
    math(EXPR word "0x${b3}${b2}${b1}${b0}")
    if(index EQUAL 0)
      if(NOT word EQUAL sym__estack)
        fail("vector 0 is ${word}, not the stack top _estack (${sym__estack})")
      endif()
      continue()
    endif()
    if(index LESS 16)
      math(EXPR slot "${index} - 1")
      list(GET core_entries ${slot} expected)
    elseif(index EQUAL 54)
      set(expected USART2_IRQHandler)  # IRQ 38: the console's receiver
    else()
      set(expected Default_Handler)
    endif()
    if(expected STREQUAL "0")
      if(NOT word EQUAL 0)
        fail("reserved vector ${index} is not 0")
      endif()
      continue()
    endif()
    need_symbol(${expected})
    math(EXPR thumb "${word} % 2")
    math(EXPR target "${word} - ${thumb}")
    if(NOT thumb EQUAL 1)
      fail("vector ${index} (${expected}) lacks the Thumb bit")
    endif()
    if(target LESS flash_start OR NOT target LESS flash_end)
      fail("vector ${index} (${expected}) points outside flash")
    endif()
    if(NOT target EQUAL "${sym_${expected}}")
      fail("vector ${index} does not hold ${expected}")
    endif()
  endforeach()
else()
  fail("vector table has ${word_count} words, not 59")
endif()

# Every exception name but Reset_Handler has a weak default: the firmware's
# own handlers replace them; the device ones all fall to Default_Handler.
foreach(name NMI_Handler HardFault_Handler SVC_Handler SysTick_Handler USBWakeUp_IRQHandler)
  need_symbol(${name})
endforeach()

# ---------------------------------------------------------------- stack
foreach(name _sstack _estack _ebss _edata _sdata)
  need_symbol(${name})
endforeach()
math(EXPR stack_size "${sym__estack} - ${sym__sstack}")
math(EXPR stack_align "${sym__estack} % 8")
if(NOT stack_size EQUAL 1024)
  fail("stack is ${stack_size} bytes, not 1024")
endif()
if(NOT stack_align EQUAL 0)
  fail("stack top is not 8-byte aligned")
endif()
if(sym__sstack LESS sym__ebss OR sym__sstack LESS sym__edata)
  fail("stack overlaps RAM data")
endif()
if(sym__sdata LESS ram_start OR sym__estack GREATER ram_end)
  fail("RAM use outside 0x20000000..0x20005000")
endif()
# The stack must be the highest thing in RAM.
foreach(line IN LISTS size_lines)
  if(line MATCHES "^(\\.[A-Za-z_.]+) +([0-9]+) +([0-9]+)")
    set(sec "${CMAKE_MATCH_1}")
    math(EXPR sec_end "${CMAKE_MATCH_3} + ${CMAKE_MATCH_2}")
    if(NOT sec STREQUAL ".stack" AND NOT CMAKE_MATCH_3 LESS ram_start AND sec_end GREATER sym__sstack)
      fail("section ${sec} lies above the stack")
    endif()
  endif()
endforeach()

# ---------------------------------------------------------------- result
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Quillon image check failed:\n  ${text}")
endif()

execute_process(COMMAND ${SIZE} ${ELF} OUTPUT_VARIABLE berkeley)
if(berkeley MATCHES "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+([0-9]+)")
  math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
  math(EXPR ram "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
  message(STATUS "Quillon image checks passed: flash ${flash} bytes (text+data), "
                 "RAM ${ram} bytes (data+bss, 1024-byte stack included)")
endif()
