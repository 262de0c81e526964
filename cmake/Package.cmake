# "cpack -G DEB" in the build folder: tolvane_<version>_<arch>.deb, installing
# to /usr, its library dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR Kestrelwick)
set(CPACK_PACKAGE_CONTACT "Kestrelwick <support@kestrelwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "soft grey drop shadows for whole batches of pictures")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://kestrelwick.example/tolvane")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrelwick <support@kestrelwick.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's text is set in Arial, which fontconfig maps to Liberation Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation)
# CPack puts the summary above this text and indents it as a Debian control
# file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tolvane gives every picture of a list a soft grey drop shadow and saves the
results as BMP, JPEG, PNG or WebP files, from its window or without one
(tolvane --batch). It reads JPEG, PNG, BMP, GIF, ICO/CUR, WMF/EMF, TIFF,
WebP, HEIC/HEIF and AVIF.

License: GPL-3.0-or-later.")

include(CPack)
