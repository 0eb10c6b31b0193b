# SPDX-License-Identifier: MIT
# Installs the library, its header, a pkg-config file and a CMake package, so that other
# projects can write find_package(tarvelix) and link tarvelix::tarvelix, or build with
# `pkg-config --cflags --libs tarvelix`. Each program installs itself in its own folder
# (install(TARGETS name)), and man/ installs the pages.
include(CMakePackageConfigHelpers)

install(TARGETS tarvelix EXPORT tarvelixTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Beside the shared library, for `pkg-config --static` and `cc -static` users; the CMake package
# keeps naming the shared one.
if(TARGET tarvelix_static)
  install(TARGETS tarvelix_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The CMake package.
set(tarvelix_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tarvelix)
install(EXPORT tarvelixTargets NAMESPACE tarvelix:: DESTINATION ${tarvelix_package_dir})
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/tarvelixConfig.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/tarvelixTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tarvelixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/tarvelixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tarvelixConfigVersion.cmake
  DESTINATION ${tarvelix_package_dir})

# The pkg-config file, relocatable: its prefix is found from where the file itself lies, so the
# tree may be installed with any --prefix.
set(tarvelix_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(tarvelix_pc_prefix ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH tarvelix_pc_up /root/${tarvelix_pc_dir} /root)
  string(REGEX REPLACE "/$" "" tarvelix_pc_up ${tarvelix_pc_up})
  set(tarvelix_pc_prefix "\${pcfiledir}/${tarvelix_pc_up}")
endif()
cmake_path(APPEND tarvelix_pc_libdir "\${prefix}" ${CMAKE_INSTALL_LIBDIR})
cmake_path(APPEND tarvelix_pc_includedir "\${prefix}" ${CMAKE_INSTALL_INCLUDEDIR})
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(tarvelix_pc_libdir ${CMAKE_INSTALL_LIBDIR})
endif()
if(IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(tarvelix_pc_includedir ${CMAKE_INSTALL_INCLUDEDIR})
endif()
# The core is C++: a C program linking the static library needs the C++ runtime as well, which
# a shared library brings along by itself.
if(BUILD_SHARED_LIBS)
  set(tarvelix_pc_libs "-L\${libdir} -ltarvelix")
  set(tarvelix_pc_libs_private "-lstdc++")
else()
  set(tarvelix_pc_libs "-L\${libdir} -ltarvelix -lstdc++")
  set(tarvelix_pc_libs_private "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvelix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tarvelix.pc
  @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarvelix.pc DESTINATION ${tarvelix_pc_dir})
