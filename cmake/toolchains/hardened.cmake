# SPDX-License-Identifier: MIT
# The native compilers with the flags Debian builds its packages with (dpkg-buildflags, every
# hardening feature on) and the stronger checks other distributions turn on by default:
# _FORTIFY_SOURCE=3, the C++ library's assertions, stack clash and control-flow protection.
# A toolchain file, so that the programs built beside the tree's own (the consumer projects of
# the tests, the compiler checks) get the same flags.
find_program(tarvelix_dpkg_buildflags dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${tarvelix_dpkg_buildflags} --get ${kind}
    OUTPUT_VARIABLE tarvelix_debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# Debian's CPPFLAGS set _FORTIFY_SOURCE=2 already: undefined first, or the new value is a
# redefinition, which warnings as errors refuse.
set(tarvelix_hardening
  "-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS -fstack-clash-protection -fcf-protection")
set(CMAKE_C_FLAGS_INIT "${tarvelix_debian_CPPFLAGS} ${tarvelix_debian_CFLAGS} ${tarvelix_hardening}")
set(CMAKE_CXX_FLAGS_INIT
  "${tarvelix_debian_CPPFLAGS} ${tarvelix_debian_CXXFLAGS} ${tarvelix_hardening}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${tarvelix_debian_LDFLAGS}")
endforeach()
