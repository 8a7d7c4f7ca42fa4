# Helpers shared by every component's CMakeLists.txt.

# Size of the optimised builds (the ones that are shipped): every function and object in a
# section of its own, so that the linker leaves out what nothing reaches; on Linux a library is
# recorded as needed only when the program uses it. Debug builds link everything, as before.
if(NOT MSVC)
  set(optimised $<NOT:$<CONFIG:Debug>>)
  add_compile_options($<${optimised}:-ffunction-sections> $<${optimised}:-fdata-sections>)
  add_link_options($<${optimised}:-Wl,--gc-sections>)
  if(NOT WIN32)
    add_link_options($<${optimised}:-Wl,--as-needed>)
  endif()
endif()
# Release builds: -O2 rather than CMake's -O3, whose extra inlining and unrolling cost size for
# no start-up time that bench/startup_rss.py can tell apart; and optimised across translation
# units (GCC's link-time optimisation; static libraries are archived with gcc-ar so that the
# linker's plugin reads their objects). Every object of a link has the same optimisation level:
# GCC 12's link-time optimisation fails on a mix of -O2 and -Os functions.
if(NOT MSVC)
  foreach(lang C CXX)
    string(REPLACE "-O3" "-O2" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
  endforeach()
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT brevanto_lto_supported OUTPUT brevanto_lto_output LANGUAGES C CXX)
  if(brevanto_lto_supported)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
    # The whole program optimised as one unit: split into partitions, the same helpers are
    # emitted once per partition (about 17 KiB of the Windows program). mingw-w64's GCC 12 links
    # the Windows program in one process without the partition step: its one partition's object
    # came out with a libstdc++ type-info section twice ("lto1: two or more sections for
    # .gnu.lto__ZTISt18codecvt_utf8_utf16...") and the link stopped.
    if(MINGW)
      add_link_options($<$<CONFIG:Release>:-flto-partition=none>)
    else()
      add_link_options($<$<CONFIG:Release>:-flto-partition=one>)
    endif()
    # Every object the same bytes on every compile (see the script): a link reads its objects'
    # link-time-optimisation sections twice, when the linker claims them and again in lto1,
    # and an object rebuilt in between with a fresh random seed stopped the build.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      foreach(lang C CXX)
        list(PREPEND CMAKE_${lang}_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/seeded-compile)
      endforeach()
    endif()
  else()
    message(STATUS "Link-time optimisation is not available: ${brevanto_lto_output}")
  endif()
endif()

# brevanto_warnings(<target>): the project's warning set on one target.
function(brevanto_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
      -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wimplicit-fallthrough)
  endif()
  if(BREVANTO_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE $<IF:$<CXX_COMPILER_ID:MSVC>,/WX,-Werror>)
  endif()
endfunction()

# brevanto_component(<name> SOURCES ... [DEPS ...] [PUBLIC_INCLUDE <dir>])
# A static library brevanto_<name> with the alias brevanto::<name>. The public include root is
# the repository root, so headers are included as "src/base/json.h", "services/bridge/...".
function(brevanto_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(brevanto_${name} STATIC ${ARG_SOURCES})
  add_library(brevanto::${name} ALIAS brevanto_${name})
  target_include_directories(brevanto_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(brevanto_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  brevanto_warnings(brevanto_${name})
endfunction()

# The test programs whose code runs on several threads: the `tsan` preset builds only these
# (target tsan_tests) and runs only their cases (label tsan).
set(BREVANTO_TSAN_TESTS base_tests bridge_tests notification_tests window_state_tests)
if(BREVANTO_TSAN)
  add_custom_target(tsan_tests)
endif()

# brevanto_test(<name> SOURCES ... [DEPS ...] [LABELS ...]): a GoogleTest executable whose
# cases are registered with ctest one by one.
function(brevanto_test name)
  if(NOT BREVANTO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  set(tsan_test OFF)
  if(BREVANTO_TSAN AND name IN_LIST BREVANTO_TSAN_TESTS)
    set(tsan_test ON)
    list(APPEND ARG_LABELS tsan)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  brevanto_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    target_link_options(${name} PRIVATE -static)
  endif()
  # `unit` marks a test that needs nothing but its own process: no child process, display, bus,
  # browser or Wine. A test that needs more names what it needs instead.
  if(CMAKE_CROSSCOMPILING)
    set(labels wine ${ARG_LABELS})
  elseif(ARG_LABELS)
    set(labels ${ARG_LABELS})
  else()
    set(labels unit)
  endif()
  if(tsan_test)
    add_dependencies(tsan_tests ${name})
  endif()
  # Listing the tests under Wine can take seconds on a busy machine.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_LIST ${name}_TESTS)
  # Labels and the environment are lists, which gtest_discover_tests flattens into its property
  # list (a second label became a property name). A file that ctest reads after the discovered
  # tests sets them on each.
  set(environment "BREVANTO_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                  "BREVANTO_TESTDATA_DIR=${BREVANTO_TESTDATA_DIR}")
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(WRITE ${properties}
    "foreach(test IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${environment}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()

# brevanto_embed(OUTPUT <file> MODE assets|single|text FILES <file>... NAMESPACE <ns>
#                [BASE <folder>] [FUNCTION <name>] [INCLUDE <header>] [NAME <constant>])
# Generates source holding the files' bytes at build time (see cmake/embed_files.cmake).
function(brevanto_embed)
  cmake_parse_arguments(ARG "" "OUTPUT;MODE;NAMESPACE;BASE;FUNCTION;INCLUDE;NAME" "FILES" ${ARGN})
  set(script ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake)
  get_filename_component(output_name ${ARG_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${ARG_OUTPUT} "-DFILES=${ARG_FILES}" -DMODE=${ARG_MODE}
      -DNAMESPACE=${ARG_NAMESPACE} -DBASE=${ARG_BASE} -DFUNCTION=${ARG_FUNCTION}
      -DINCLUDE=${ARG_INCLUDE} -DNAME=${ARG_NAME} -P ${script}
    DEPENDS ${ARG_FILES} ${script}
    COMMENT "Embedding ${output_name}"
    VERBATIM)
endfunction()
