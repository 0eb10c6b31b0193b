# SPDX-License-Identifier: MIT
# An optional part of the build (the Python module, the OpenSSL provider, the JavaScript
# package, the benchmarks): one cache variable, AUTO, ON or OFF.
#
#   tarvelix_optional_part(VARIABLE DEFAULT PART DOC MISSING)
#
# PART names the part in the configure output ("OpenSSL provider"); MISSING says why it cannot
# be built here and what brings it ("OpenSSL 3's headers were not found (Debian: libssl-dev)"),
# empty when it can. AUTO builds it where it can and says why not where it cannot, asking again
# at every configure, so that a build configured before a package was installed picks the part
# up once it is; ON insists, and a configure that cannot build it fails saying why; OFF leaves
# it out. Sets VARIABLE_BUILT in the caller to ON or OFF.
function(tarvelix_optional_part variable default part doc missing)
  set(${variable} ${default} CACHE STRING "${doc}: AUTO, ON or OFF")
  set_property(CACHE ${variable} PROPERTY STRINGS AUTO ON OFF)
  set(built OFF)
  if(${variable} STREQUAL "AUTO")
    if(missing)
      message(STATUS "${part} not built: ${missing}")
    else()
      set(built ON)
    endif()
  elseif(NOT ${variable})
    message(STATUS "${part} not built: ${variable} is ${${variable}}")
  elseif(missing)
    message(FATAL_ERROR "${part} cannot be built, and ${variable} is ${${variable}}: ${missing}")
  else()
    set(built ON)
  endif()
  set(${variable}_BUILT ${built} PARENT_SCOPE)
endfunction()
