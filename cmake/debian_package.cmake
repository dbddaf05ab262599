# The Debian package: cpack -G DEB in the build folder (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessellor)
set(CPACK_PACKAGE_VENDOR QUORBEL)
string(REGEX REPLACE "^www\\." "" maker_domain "${TESSELLOR_MAKER_HOST}")
set(CPACK_PACKAGE_CONTACT "QUORBEL <support@${maker_domain}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "cuts pictures into tiles by grid or by tile size")
# The formats and picture libraries a packager may leave out (TESSELLOR_WEBP, _HEIF, _JXL).
set(package_formats "JPEG, PNG, GIF, TIFF, BMP")
set(package_libraries "qt6-qpa-plugins")
if(TESSELLOR_WEBP)
  string(APPEND package_formats ", WebP")
  string(APPEND package_libraries ", libwebp7, libwebpdemux2, libwebpmux3")
endif()
if(TESSELLOR_HEIF)
  string(APPEND package_formats ", HEIC/HEIF, AVIF")
  string(APPEND package_libraries ", libheif1, libde265-0, libx265-199, libaom3, libdav1d6")
endif()
if(TESSELLOR_JXL)
  string(APPEND package_formats ", JPEG XL")
  string(APPEND package_libraries ", libjxl0.7")
endif()
string(REGEX REPLACE ", ([^,]*)$" " and \\1" package_formats "${package_formats}")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessellor splits ${package_formats} pictures into tiles, by columns and rows or by tile size in pixels, with optional margins, and never overwrites a file. The package holds the desktop program and the tessellor-split batch command.")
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
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${package_libraries}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
