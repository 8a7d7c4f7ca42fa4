# Every option of the build, declared here and nowhere else.
option(BREVANTO_BUILD_TESTS "Build the unit and integration tests" ON)
option(BREVANTO_BUILD_BENCHMARKS "Build the benchmarks in bench/" OFF)
option(BREVANTO_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(BREVANTO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(BREVANTO_TSAN "Build with ThreadSanitizer (only the concurrency-heavy test programs)" OFF)
option(BREVANTO_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
set(BREVANTO_APP_ORIGIN "https://mail.brevanto.com" CACHE STRING
    "Origin of the mail service the program is built for (test builds point it at a local service)")
set(BREVANTO_SECOND_MAIL_ORIGIN "https://mail.kestrane.com" CACHE STRING
    "Origin of the second mail service named by the capability grant")

if(WIN32)
  set(BREVANTO_PLATFORM win32)
else()
  set(BREVANTO_PLATFORM linux)
endif()

if(BREVANTO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BREVANTO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Every library is built with coverage for the fuzzer, address and undefined-behaviour checks;
# fuzz/ links its targets with the fuzzer's own main.
if(BREVANTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BREVANTO_FUZZ needs clang (the fuzz preset selects it)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
