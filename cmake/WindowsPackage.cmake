# SPDX-License-Identifier: MIT
# The Windows release: `cmake --build --preset windows --target package` makes
# tarvelix-VERSION-windows-x86_64.zip of the installed tree (programs and DLL in bin/, import
# and static libraries, pkg-config and CMake package files in lib/, the header in include/),
# with README and LICENSE at its top and the man pages as HTML pages a browser shows (mandoc),
# or as plain text where mandoc is missing (groff), as Windows has no man.
find_program(TARVELIX_MANDOC_HTML mandoc)
find_program(TARVELIX_GROFF_TEXT groff)
file(GLOB tarvelix_windows_pages ${PROJECT_SOURCE_DIR}/man/*.1)
set(tarvelix_rendered_pages "")
foreach(page IN LISTS tarvelix_windows_pages)
  get_filename_component(name ${page} NAME)
  if(TARVELIX_MANDOC_HTML)
    set(rendered ${PROJECT_BINARY_DIR}/man/${name}.html)
    set(render ${TARVELIX_MANDOC_HTML} -Thtml ${page})
  elseif(TARVELIX_GROFF_TEXT)
    set(rendered ${PROJECT_BINARY_DIR}/man/${name}.txt)
    set(render ${TARVELIX_GROFF_TEXT} -man -Tutf8 -P-cbou ${page})
  else()
    message(FATAL_ERROR "The Windows package needs mandoc or groff to render the man pages")
  endif()
  add_custom_command(OUTPUT ${rendered}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${render} > ${rendered}
    DEPENDS ${page} VERBATIM)
  list(APPEND tarvelix_rendered_pages ${rendered})
endforeach()
add_custom_target(tarvelix_rendered_man_pages ALL DEPENDS ${tarvelix_rendered_pages})
install(FILES ${tarvelix_rendered_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME tarvelix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tarvelix-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The programs and the DLL without their symbol tables, as a release ships them.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
