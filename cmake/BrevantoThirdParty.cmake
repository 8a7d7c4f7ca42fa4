# Third-party code: Debian packages on Linux; for the Windows cross build the header-only
# libraries are taken from the same Debian packages through a staging folder, so that the
# mingw compiler never sees the host's /usr/include.

find_package(Threads REQUIRED)

set(BREVANTO_STAGED_INCLUDE ${PROJECT_BINARY_DIR}/third_party/include)
if(CMAKE_CROSSCOMPILING)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann-json3-dev is missing: run scripts/setup")
  endif()
  file(COPY /usr/include/nlohmann DESTINATION ${BREVANTO_STAGED_INCLUDE})
  add_library(brevanto_nlohmann_json INTERFACE)
  target_include_directories(brevanto_nlohmann_json SYSTEM INTERFACE ${BREVANTO_STAGED_INCLUDE})
  add_library(nlohmann_json::nlohmann_json ALIAS brevanto_nlohmann_json)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
endif()

if(BREVANTO_BUILD_TESTS)
  if(CMAKE_CROSSCOMPILING)
    # GoogleTest from Debian's source package, built with the cross compiler.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
      add_library(GTest::gmock ALIAS gmock)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  set(BREVANTO_TESTDATA_DIR ${PROJECT_SOURCE_DIR}/testdata)
endif()

if(BREVANTO_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
