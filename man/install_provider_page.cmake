# SPDX-License-Identifier: MIT
# Installs tarvelix-provider(7) with the paths of this installation written in: the page names
# the Debian package's (/usr/...), and an install under another prefix would otherwise send its
# reader to files that are not there. Run at install time, included by install(CODE) with
#   tarvelix_page        the page's source
# and three folders, each relative to the prefix or absolute:
#   tarvelix_man_dir     the man pages' (CMAKE_INSTALL_MANDIR)
#   tarvelix_module_dir  the module's (TARVELIX_PROVIDER_DIR)
#   tarvelix_config_dir  the configuration's
# and the folder OpenSSL finds modules in by itself, tarvelix_openssl_modules_dir (absolute; empty
# when it is not known).

# Text for the page: backslashes and hyphens as roff writes them, double quotes by name.
function(tarvelix_roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REPLACE "\"" "\\(dq" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(name man_dir module_dir config_dir)
  set(${name} "${tarvelix_${name}}")
  if(NOT IS_ABSOLUTE "${${name}}")
    set(${name} "${CMAKE_INSTALL_PREFIX}/${${name}}")
  endif()
endforeach()
set(page "$ENV{DESTDIR}${man_dir}/man7/tarvelix-provider.7")

file(READ "${tarvelix_page}" text)
tarvelix_roff_text(module "${module_dir}/tarvelix.so")
tarvelix_roff_text(config "${config_dir}/openssl-tarvelix.cnf")
set(raw_module_dir "${module_dir}")
tarvelix_roff_text(module_dir "${module_dir}")
# A macro's argument with a blank in it is one argument only when quoted; elsewhere (the
# examples) the path goes in as it is.
string(REPLACE ".I /usr/lib/<multiarch>/ossl\\-modules/tarvelix.so" ".I \"${module}\""
  text "${text}")
string(REPLACE ".I /usr/share/tarvelix/openssl\\-tarvelix.cnf" ".I \"${config}\"" text "${text}")
string(REPLACE ".B OPENSSL_CONF=/usr/share/tarvelix/openssl\\-tarvelix.cnf"
  ".B \"OPENSSL_CONF=${config}\"" text "${text}")
string(REPLACE "/usr/share/tarvelix/openssl\\-tarvelix.cnf" "${config}" text "${text}")
string(REPLACE "/usr/lib/<multiarch>/ossl\\-modules" "${module_dir}" text "${text}")
# A module outside OpenSSL's own folder is found only when named: every command of the page
# says where, quoted for the shell where the path needs it.
if(NOT raw_module_dir STREQUAL tarvelix_openssl_modules_dir)
  set(shell_dir "${raw_module_dir}")
  if(shell_dir MATCHES "[^A-Za-z0-9/._+-]")
    string(REPLACE "'" "'\\''" shell_dir "${shell_dir}")
    set(shell_dir "'${shell_dir}'")
  endif()
  tarvelix_roff_text(shell_dir "${shell_dir}")
  string(REPLACE "\\-provider tarvelix" "\\-provider\\-path ${shell_dir} \\-provider tarvelix"
    text "${text}")
endif()
if(text MATCHES "<multiarch>")
  message(FATAL_ERROR "tarvelix-provider.7 names a path that this install does not write in")
endif()

message(STATUS "Installing: ${page}")
file(WRITE "${page}" "${text}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${page}")
