# How the tests' own code is compiled: most of a tree's build time goes into
# the test sources (GoogleTest, <regex> and the standard library in each), not
# into the programs and simulators they run.
#   - Unity builds: a test target's sources are compiled a few at a time as
#     one translation unit, so the headers and their template code are
#     compiled once per batch. Code under test compiled into a test target
#     (the driver, a program's source) stays a translation unit of its own,
#     as every deliverable compiles it.
#   - In a RelWithDebInfo tree (the host and asan presets) the test code is
#     built at -O1 with line tables only (backtraces and sanitizer reports keep
#     their file:line); the programs and simulators keep the tree's flags.
option(QUILLON_TEST_UNITY_BUILD "Compile the tests' own sources as unity builds" ON)
set(QUILLON_TEST_CODE_OPTIONS "-O1;-g1" CACHE STRING
    "Compile options of the tests' own code in a RelWithDebInfo tree (e.g. -O0;-g to step through a test)")

# quillon_build_test_code(<folder> [EXCEPT <target>...] [ALONE <source>...]):
# every target that compiles code in <folder> and below it, but the EXCEPT
# ones (programs under test, built like the programs they stand for). ALONE
# sources (absolute paths) stay translation units of their own: their
# file-local names clash with those of another source of their target.
function(quillon_build_test_code folder)
  cmake_parse_arguments(ARG "" "" "EXCEPT;ALONE" ${ARGN})
  # A source moved or renamed would silently join a batch again.
  foreach(path IN LISTS ARG_ALONE)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "quillon_build_test_code: ALONE source ${path} does not exist")
    endif()
  endforeach()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(target IN_LIST ARG_EXCEPT OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${QUILLON_TEST_CODE_OPTIONS}>")
    if(NOT QUILLON_TEST_UNITY_BUILD)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      string(FIND "${path}" "${PROJECT_SOURCE_DIR}/tests/" at)
      if(NOT at EQUAL 0 OR path IN_LIST ARG_ALONE)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    quillon_build_test_code(${subfolder} EXCEPT ${ARG_EXCEPT} ALONE ${ARG_ALONE})
  endforeach()
endfunction()
