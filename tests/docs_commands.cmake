# SPDX-License-Identifier: MIT
# The commands shown in README.md and docs/*.md, run against this build's programs
# (tests/docs_commands.py says how a block is marked as run). Natively only: under an emulator
# the programs could not be started by name.
#
# Bindings put their own programs on the blocks' PATH and their settings in the blocks'
# environment from any CMakeLists.txt, generator expressions allowed:
#   set_property(GLOBAL APPEND PROPERTY TARVELIX_DOCS_PROGRAMS "$<TARGET_FILE:prog>")
#   set_property(GLOBAL APPEND PROPERTY TARVELIX_DOCS_ENVIRONMENT "NAME=value")
# The blocks run in a fresh folder holding links to the source tree's top-level entries named
# here only (a page's relative paths into the tree start with one of them):
#   set_property(GLOBAL APPEND PROPERTY TARVELIX_DOCS_SOURCE_ENTRIES kat)
# The test is added at the end of the top directory, once every folder has had its say.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # The test is added in the top directory's scope, which does not see this one's variables.
  set_property(GLOBAL PROPERTY TARVELIX_DOCS_PYTHON ${Python3_EXECUTABLE})
  set_property(GLOBAL APPEND PROPERTY TARVELIX_DOCS_PROGRAMS
    $<TARGET_FILE:Tarvelix-1> $<TARGET_FILE:vecwriter> $<TARGET_FILE:tarvelixsum>
    $<TARGET_FILE:tarvelix-kat> $<TARGET_FILE:tarvelix-forge>)
  # The runner itself, on a source tree of its own.
  add_test(NAME docs_commands.runner
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/docs_commands_test.py)
  set_tests_properties(docs_commands.runner PROPERTIES LABELS docs)
  set_property(GLOBAL APPEND PROPERTY TARVELIX_DOCS_SOURCE_ENTRIES kat)
  if(TARVELIX_BUILD_EXAMPLES)
    set_property(GLOBAL APPEND PROPERTY TARVELIX_DOCS_PROGRAMS $<TARGET_FILE:hash_file>)
  endif()

  function(tarvelix_add_docs_test)
    set(script ${PROJECT_SOURCE_DIR}/tests/docs_commands.py)
    file(GLOB pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/*.md)
    get_property(python GLOBAL PROPERTY TARVELIX_DOCS_PYTHON)
    get_property(programs GLOBAL PROPERTY TARVELIX_DOCS_PROGRAMS)
    get_property(environment GLOBAL PROPERTY TARVELIX_DOCS_ENVIRONMENT)
    get_property(entries GLOBAL PROPERTY TARVELIX_DOCS_SOURCE_ENTRIES)
    set(arguments "")
    foreach(entry IN LISTS entries)
      list(APPEND arguments --link ${entry})
    endforeach()
    foreach(program IN LISTS programs)
      list(APPEND arguments --program ${program})
    endforeach()
    foreach(setting IN LISTS environment)
      list(APPEND arguments --env ${setting})
    endforeach()
    add_test(NAME docs_commands
      COMMAND ${python} ${script} --source ${PROJECT_SOURCE_DIR} ${arguments} ${pages})
    set_tests_properties(docs_commands PROPERTIES LABELS docs TIMEOUT 600)
  endfunction()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tarvelix_add_docs_test)
endif()
