# Runs every <subcommand>.in through `brevanto-diag <subcommand>` and compares the output with
# <subcommand>.out, line for line. Runs in the cases folder, so that inputs can name fixture
# files relative to it.
file(GLOB inputs ${CASES}/*.in)
set(failed 0)
foreach(input ${inputs})
  get_filename_component(sub ${input} NAME_WE)
  execute_process(COMMAND ${DIAG} ${sub} INPUT_FILE ${input} WORKING_DIRECTORY ${CASES}
    OUTPUT_VARIABLE actual RESULT_VARIABLE status)
  file(READ ${CASES}/${sub}.out expected)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "brevanto-diag ${sub} exited with ${status}")
    set(failed 1)
  elseif(NOT actual STREQUAL expected)
    message(SEND_ERROR "brevanto-diag ${sub}:\n--- expected\n${expected}--- actual\n${actual}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "diag cases failed")
endif()
