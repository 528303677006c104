"""Builds the Python package's extension with the project's CMake build.

    python3 -m venv --system-site-packages env && env/bin/pip install --no-build-isolation .

The build configures the library, the simulated bench and the extension only
(no tests, benchmarks or command) in build/pip, for the interpreter that runs
pip, and puts the extension, libtrevok.so.9 and libtrevok-sim.so into the
package directory: the extension finds the library beside it, and the library
the bench. Metadata is in pyproject.toml.

Environment: TREVOK_PIP_BUILD_DIR builds in another directory; a directory
configured already (e.g. the project's build/) is built as it is configured.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("TREVOK_PIP_BUILD_DIR")
        build_dir = Path(given or ROOT / "build" / "pip").resolve()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(2, os.cpu_count() or 1))
        # The own build directory is configured every time, for the interpreter
        # behind this one: a virtual environment's interpreter lasts no longer
        # than its environment, and the extension is the same for both.
        if not given or not (build_dir / "CMakeCache.txt").exists():
            interpreter = os.path.realpath(getattr(sys, "_base_executable", None) or sys.executable)
            configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
                         "-DTREVOK_BUILD_TESTS=OFF", "-DTREVOK_BUILD_BENCHMARKS=OFF", "-DTREVOK_BUILD_TOOLS=OFF",
                         f"-DPython3_EXECUTABLE={interpreter}"]
            if shutil.which("ccache"):
                configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
            subprocess.run(configure, check=True)
        targets = subprocess.run(["cmake", "--build", str(build_dir), "--target", "help"], check=True,
                                 capture_output=True, text=True).stdout
        if "trevok_python" not in targets:
            raise RuntimeError(f"{build_dir} does not build the Python extension: CMake needs pybind11-dev and "
                               f"python3-dev for {sys.executable} (see the configure output above)")
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "trevok_python", "-j", jobs], check=True)
        staging = Path(self.build_temp).resolve() / "trevok-staging"
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "python-wheel",
                        "--prefix", str(staging)], check=True)
        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        for built in (staging / "trevok").iterdir():
            shutil.copy2(built, target / built.name)


# setuptools' own files go into build/pip too, not into the source tree.
SETUPTOOLS_DIR = ROOT / "build" / "pip" / "setuptools"
SETUPTOOLS_DIR.mkdir(parents=True, exist_ok=True)
setup(ext_modules=[CMakeExtension("trevok._trevok")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(SETUPTOOLS_DIR)}, "egg_info": {"egg_base": str(SETUPTOOLS_DIR)}})
