# SPDX-License-Identifier: MIT
# tarvelix_host_command(<var> <target>): a path that runs <target>'s program on this machine,
# for tests written as shell scripts. The program itself; in a build whose programs run only
# under an emulator (CMAKE_CROSSCOMPILING_EMULATOR), a small script that starts it through it.
function(tarvelix_host_command var target)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    return()
  endif()
  set(command "exec")
  foreach(item IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND command " '${item}'")
  endforeach()
  set(launcher ${PROJECT_BINARY_DIR}/emulated/${target})
  file(GENERATE OUTPUT ${launcher}
    CONTENT "#!/bin/sh\n${command} '$<TARGET_FILE:${target}>' \"$@\"\n"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
      WORLD_EXECUTE)
  set(${var} ${launcher} PARENT_SCOPE)
endfunction()
