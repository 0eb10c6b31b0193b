# Installs the library, its header and the programs, with a CMake package so that other
# projects can write find_package(tarvelix) and link tarvelix::tarvelix.
include(CMakePackageConfigHelpers)

install(TARGETS tarvelix EXPORT tarvelixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS Tarvelix-1 vecwriter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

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
