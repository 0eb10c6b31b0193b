# Installs the build into a scratch prefix, builds the consumer project against it and checks
# the digest it prints. Run as: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P run.cmake
file(REMOVE_RECURSE ${WORK_DIR})
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()
step(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
# A cross build also passes its toolchain file and its emulator (items joined by "|").
set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
string(REPLACE "|" ";" emulator "${EMULATOR}")
step(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
  ${toolchain} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_FLAGS=${CXX_FLAGS}
  -DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS})
step(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
step(${emulator} ${WORK_DIR}/build/consumer)
set(expected "99C9B9744FC81C819B0A1813CD8940FED69DB5B14CFA07F0BA591DFC3C02E872\n")
if(NOT step_output STREQUAL expected)
  message(FATAL_ERROR "consumer printed '${step_output}', expected '${expected}'")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
