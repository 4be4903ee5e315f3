"""Builds tessarine's extension with the project's own CMake build, so that
pip install . gives the same module, compiled with the same flags, as
cmake --build, and gives it the version the CMake build states. Everything
else is in pyproject.toml."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version the top CMakeLists.txt's project() states: the one place it is written."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(\s*tessarine\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)\b", text, re.MULTILINE)
    if not found:
        raise RuntimeError(f"{ROOT / 'CMakeLists.txt'}: no project(tessarine VERSION ...) to take the version from")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        # The build takes about a minute: say what it does, and let CMake's own
        # lines show its progress (pip shows them with -v, and on a failure).
        print(f"tessarine: building the extension for {sys.executable} with CMake in {build}", file=sys.stderr,
              flush=True)
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                               "-DTESSARINE_BUILD_TESTS=OFF", "-DTESSARINE_BUILD_GUI=OFF",
                               "-DTESSARINE_BUILD_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                              stdout=sys.stderr)
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_tessarine", "-j",
                               str(os.cpu_count() or 1)], stdout=sys.stderr)
        built = next((build / "python" / "tessarine").glob("_tessarine*.so"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=project_version(), ext_modules=[CMakeExtension("tessarine._tessarine")],
      cmdclass={"build_ext": CMakeBuild})
