"""Wheels that bundle the library are platform wheels: the tag comes from
$CREDSTORE_WHEEL_PLATFORM (linux_x86_64, win32, win_amd64), set by
scripts/build-python-wheels. Everything else is in pyproject.toml."""
import os

from setuptools import setup
from wheel.bdist_wheel import bdist_wheel


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        platform = os.environ.get("CREDSTORE_WHEEL_PLATFORM")
        if platform:
            self.plat_name = platform
            self.plat_name_supplied = True
        super().finalize_options()
        # The bundled library makes it a platform wheel; the Python is any 3.
        self.root_is_pure = not platform

    def get_tag(self):
        python, abi, platform = super().get_tag()
        return ("py3", "none", platform) if not self.root_is_pure else (python, abi, platform)


setup(cmdclass={"bdist_wheel": PlatformWheel})
