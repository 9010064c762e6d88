# The Debian package: `cpack -G DEB` in the build folder. Dependencies are
# computed from the installed programs (dpkg-shlibdeps, package dpkg-dev);
# programs are stripped, as Debian ships them. Only what `cmake --install`
# installs goes in: the development tools (virtual detector, its hidapi shim,
# the stand-in update server) have no install rules.

set(UU_PACKAGE_MAINTAINER "Quarrow <support@quarrow.example>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "update-utility")
set(CPACK_PACKAGE_VENDOR "Quarrow")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${UU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for Zenthra metal detectors")
# CPack puts the summary first and indents this text (empty line: " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Quarrow Update Utility brings the firmware of a Zenthra Pro or Max metal
detector up to date over USB. It finds and identifies the detector, asks the
update service for newer firmware, downloads it and installs it, keeping the
detector's user settings. Older firmware can be restored on purpose.

The package also holds detector-tool, which does the same from scripts, and
qxbtool, which inspects, makes and extracts firmware containers. A udev rule
lets the user logged in at the computer open a connected detector.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${UU_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The compiled-in fonts have no Arabic or Chinese letters; the window falls
# back to these for those languages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_STRIP_FILES ON)
# Install with DESTDIR and the prefix /usr, whatever the build folder's prefix, so
# the udev rule's absolute folder lands in the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")

include(CPack)
