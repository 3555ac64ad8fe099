# Warnings apply to the project's own targets only; call it on each of them.
function(twc_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-gnu-zero-variadic-macro-arguments)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-pedantic)
  endif()
endfunction()

# Sources are collected by pattern. When the pattern finds a new header, moc must run again,
# which the generated build graph does not notice by itself (moc's step only follows the
# headers it saw last time). So the source list is kept in a file, and when it changes the
# moc step's stamp is removed, which makes the step run again.
function(twc_autogen_follows_sources target)
  get_target_property(sources ${target} SOURCES)
  string(JOIN "\n" content ${sources})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${list_file} "${content}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()
