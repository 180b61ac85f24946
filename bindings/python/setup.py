"""Builds the lumnex package with scikit-build: CMakeLists.txt beside this file compiles the
extension against the library's own CMake; the metadata is in pyproject.toml."""

import re
import shutil
from pathlib import Path

from skbuild import setup
from skbuild.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# In the repository the library is two folders up; an sdist carries a copy (see LibrarySdist).
BUNDLED = HERE / "lumnex-c"
LIBRARY = BUNDLED if (BUNDLED / "CMakeLists.txt").exists() else HERE.parent.parent
# What the library's CMake reads when it is added as a subdirectory with its tests and tools off.
LIBRARY_FILES = ["CMakeLists.txt", "cmake", "src"]


def library_version():
    """The package's version is the library's, whose one home is src/lumnex.h."""
    header = (LIBRARY / "src" / "lumnex.h").read_text(encoding="utf-8")
    match = re.search(r'^#define LUMNEX_VERSION_STRING "([0-9]+\.[0-9]+\.[0-9]+)"', header, re.M)
    if match is None:
        raise RuntimeError(f"no LUMNEX_VERSION_STRING in {LIBRARY / 'src' / 'lumnex.h'}")
    return match.group(1)


class LibrarySdist(sdist):
    """An sdist that carries the library's sources in lumnex-c/, so that it builds on its own."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        target = Path(base_dir) / "lumnex-c"
        target.mkdir(exist_ok=True)
        for name in LIBRARY_FILES:
            source = LIBRARY / name
            if source.is_dir():
                shutil.copytree(source, target / name, dirs_exist_ok=True)
            else:
                shutil.copy2(source, target / name)


setup(
    version=library_version(),
    packages=["lumnex"],
    package_dir={"": "src"},
    package_data={"lumnex": ["py.typed", "*.pyi"]},
    cmake_install_dir="src/lumnex",
    cmdclass={"sdist": LibrarySdist},
)
