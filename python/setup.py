# SPDX-License-Identifier: MIT
"""Builds tarvelix._tarvelix from this repository's sources: the core (../hash, C++20) as a
static library of its own, then the extension (C) linked with it."""

import glob
import importlib.util
import os
import sys

from setuptools import Extension, setup

# pip builds a wheel, which setuptools makes only with the wheel package beside it; without it
# the build ends in "invalid command 'bdist_wheel'". Debian's /usr/bin/python3 has it
# (python3-wheel); an interpreter of a version manager often does not, and offline it cannot be
# fetched, so the build says so first, with the ways that work.
if {"bdist_wheel", "dist_info"} & set(sys.argv) and importlib.util.find_spec("wheel") is None:
    raise SystemExit(
        f"tarvelix: building it with pip needs the wheel package, which {sys.executable} lacks.\n"
        "Use Debian's /usr/bin/python3 (with python3-wheel, python3-setuptools and python3-venv):\n"
        "  /usr/bin/python3 -m venv --system-site-packages venv\n"
        "  venv/bin/python -m pip install --no-build-isolation ./python\n"
        "or, for another interpreter, the CMake build, which needs no wheel (docs/python.md):\n"
        "  cmake -S . -B build/py -DPython3_EXECUTABLE=/path/to/python3\n"
        "  cmake --build build/py --target tarvelix_python"
    )

# setuptools takes paths relative to this folder only, and runs with it as the current one.
os.chdir(os.path.dirname(os.path.abspath(__file__)))
# hash is a link to the repository's core, ../hash: through it the objects of the core's sources
# land inside this folder's build tree.
core = "hash"
# Every source of the core, wherever it keeps them: the library is built from the folder, not
# from a list that would go stale when the core gains or loses a file.
core_sources = sorted(glob.glob(os.path.join(core, "**", "*.cpp"), recursive=True))
if not core_sources:
    raise SystemExit(f"no core sources in {core}: build from a checkout of the whole repository")
core_headers = sorted(glob.glob(os.path.join(core, "**", "*.h"), recursive=True))
# The core's own sources see every folder of its headers, as its CMake target gives them.
core_include_dirs = sorted({os.path.dirname(header) for header in core_headers})
# The extension sees the public header alone.
public_include_dirs = [os.path.join(core, "include")]
# From 3.11 (the first version whose limited API has the buffer interface) the extension is
# built on the stable ABI: one abi3 wheel serves that version and every later one. Built by 3.12
# or later, it is on 3.12's stable ABI (a cp312-abi3 wheel), whose module may declare that a
# subinterpreter with its own GIL can load it; 3.11's cannot.
stable_abi = sys.version_info >= (3, 11)
stable_abi_version = (3, 12) if sys.version_info >= (3, 12) else (3, 11)
# The version script exports the module's entry point alone, not the core's names.
export_entry_point_only = "-Wl,--version-script=_tarvelix.map"
# The core is C++ (its cached dispatch choice needs the runtime's guard functions); setuptools
# links with the C compiler, so the C++ runtime is named, after the core's library that needs it.
extension_link = {"extra_link_args": ["-lstdc++", export_entry_point_only]}
# A distribution's package links the module to its shared libtarvelix instead of a copy of the
# core: TARVELIX_LIBRARY_DIR names the folder holding libtarvelix.so (which brings the C++
# runtime along by itself).
shared_library_dir = os.environ.get("TARVELIX_LIBRARY_DIR")
if shared_library_dir:
    if not os.path.exists(os.path.join(shared_library_dir, "libtarvelix.so")):
        raise SystemExit(f"TARVELIX_LIBRARY_DIR={shared_library_dir} holds no libtarvelix.so")
    extension_link = {
        "library_dirs": [shared_library_dir],
        "libraries": ["tarvelix"],
        "extra_link_args": [export_entry_point_only],
    }

setup(
    packages=["tarvelix"],
    package_data={"tarvelix": ["py.typed", "__init__.pyi"]},
    libraries=[]
    if shared_library_dir
    else [
        (
            "tarvelix_core",
            {
                "sources": core_sources,
                "include_dirs": core_include_dirs,
                # The core's instruction-set code is chosen at run time, so no -march here.
                "cflags": ["-std=c++20", "-O3", "-fvisibility=hidden"],
            },
        )
    ],
    ext_modules=[
        Extension(
            "tarvelix._tarvelix",
            sources=["_tarvelix.c"],
            include_dirs=public_include_dirs,
            extra_compile_args=["-std=c11", "-O3", "-fvisibility=hidden"],
            define_macros=[("Py_LIMITED_API", "0x030%X0000" % stable_abi_version[1])] if stable_abi else [],
            py_limited_api=stable_abi,
            **extension_link,
            # Rebuilt whenever the core changes, not only when this file does.
            depends=core_sources + core_headers + ["_tarvelix.map"],
        )
    ],
    options={"bdist_wheel": {"py_limited_api": "cp3%d" % stable_abi_version[1]}} if stable_abi else {},
)
