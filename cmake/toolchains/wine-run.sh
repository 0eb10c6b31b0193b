#!/bin/sh
# SPDX-License-Identifier: MIT
# Starts one Windows program of the build under wine, without wine's own debugging chatter
# (which would mix with the program's standard error) unless WINEDEBUG asks for it. The wine
# prefix is WINEPREFIX's, as for any wine command.
: "${WINEDEBUG:=-all}"
export WINEDEBUG
exec wine "$@"
