# SPDX-License-Identifier: MIT
# Run by `cmake --install`: writes the example OpenSSL configuration naming the module where
# this install put it. Set beforehand: tarvelix_module_dir (absolute, or relative to the
# prefix), tarvelix_config_dir (relative to the prefix) and tarvelix_config_in (the template).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(module_dir "${tarvelix_module_dir}")
if(NOT IS_ABSOLUTE "${module_dir}")
  set(module_dir "${prefix}/${module_dir}")
endif()
set(module "${module_dir}/tarvelix.so")
set(config "${prefix}/${tarvelix_config_dir}/openssl-tarvelix.cnf")

# OpenSSL reads a configuration line by line and cuts an unquoted value at a '#' (and expands
# '$'): the path goes in double quotes, where only '"' and '\' need a backslash. Nothing can
# carry a line break in a value, so such a path is refused rather than written to load nothing.
if("${module}${config}" MATCHES "[\n\r]")
  message(FATAL_ERROR "Cannot write an OpenSSL configuration for a path holding a line break "
    "(OpenSSL's configuration files have no way to write one): ${module}")
endif()
string(REPLACE "\\" "\\\\" quoted "${module}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
set(module "\"${quoted}\"")

message(STATUS "Installing: $ENV{DESTDIR}${config}")
configure_file("${tarvelix_config_in}" "$ENV{DESTDIR}${config}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${config}")
