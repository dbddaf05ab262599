# The Debian package: cpack -G DEB in the build folder (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessellor)
set(CPACK_PACKAGE_VENDOR QUORBEL)
string(REGEX REPLACE "^www\\." "" maker_domain "${TESSELLOR_MAKER_HOST}")
set(CPACK_PACKAGE_CONTACT "QUORBEL <support@${maker_domain}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cuts pictures into tiles by grid or by tile size")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessellor splits JPEG, PNG, GIF, TIFF, BMP, WebP, HEIC/HEIF, AVIF and JPEG XL pictures into tiles, by columns and rows or by tile size in pixels, with optional margins, and never overwrites a file. The package holds the desktop program and the tessellor-split batch command.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${TESSELLOR_MAKER_HOST}/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from the linked executables; Qt's platform plugins are loaded at run time,
# so no linker tells dpkg-shlibdeps about them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The picture libraries are named too: libheif's HEVC and AV1 codecs are plugins in builds
# other than Debian 12's, where no linker would see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, libwebp7, libwebpdemux2, libwebpmux3, libheif1, libde265-0, libx265-199, libaom3, libdav1d6, libjxl0.7")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
