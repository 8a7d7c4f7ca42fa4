cmake_minimum_required(VERSION 3.25)
# Runs every <subcommand>.in through `brevanto-diag <subcommand>` and compares the output with
# <subcommand>.out, line for line. Runs in the cases folder, so that inputs can name fixture
# files relative to it. EMULATOR, when set, runs the tool (Wine for the Windows build, whose
# line endings are CRLF). A case file named <subcommand>@<tag>.in runs the same subcommand and is
# left out when <tag> is in SKIP_TAGS.
file(GLOB inputs ${CASES}/*.in)
set(failed 0)
foreach(input ${inputs})
  get_filename_component(case ${input} NAME_WE)
  string(REGEX REPLACE "@.*$" "" sub "${case}")
  string(REGEX MATCH "@.*$" tag "${case}")
  string(REPLACE "@" "" tag "${tag}")
  if(tag AND tag IN_LIST SKIP_TAGS)
    message(STATUS "skipped ${case}: ${tag} cases do not run in this build")
    continue()
  endif()
  execute_process(COMMAND ${EMULATOR} ${DIAG} ${sub} INPUT_FILE ${input} WORKING_DIRECTORY ${CASES}
    OUTPUT_VARIABLE actual RESULT_VARIABLE status)
  string(REPLACE "\r\n" "\n" actual "${actual}")
  file(READ ${CASES}/${case}.out expected)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "brevanto-diag ${case} exited with ${status}")
    set(failed 1)
  elseif(NOT actual STREQUAL expected)
    message(SEND_ERROR "brevanto-diag ${case}:\n--- expected\n${expected}--- actual\n${actual}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "diag cases failed")
endif()
