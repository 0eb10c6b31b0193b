# SPDX-License-Identifier: MIT
"""Builds tarvelix._tarvelix from this repository's sources: the core (../hash, C++20) as a
static library of its own, then the extension (C) linked with it."""

import glob
import os
import sys

from setuptools import Extension, setup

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
# built on the stable ABI: one abi3 wheel serves that version and every later one.
stable_abi = sys.version_info >= (3, 11)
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
            define_macros=[("Py_LIMITED_API", "0x030B0000")] if stable_abi else [],
            py_limited_api=stable_abi,
            **extension_link,
            # Rebuilt whenever the core changes, not only when this file does.
            depends=core_sources + core_headers + ["_tarvelix.map"],
        )
    ],
    options={"bdist_wheel": {"py_limited_api": "cp311"}} if stable_abi else {},
)
