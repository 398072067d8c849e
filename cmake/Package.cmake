# The Debian package: `cpack -G DEB` in a build tree gives warpsmith_<version>_<arch>.deb with
# everything `cmake --install` installs, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME warpsmith)
set(CPACK_PACKAGE_VENDOR "Warpsmith maintainers")
set(CPACK_PACKAGE_CONTACT "Warpsmith maintainers <maintainers@warpsmith.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "texture builder and overview pages for measured bidirectional texture functions")
set(CPACK_PACKAGE_DESCRIPTION
    "Warpsmith turns the photographs of a calibrated multi-camera, multi-light capture of a\n\
flat material sample into rectified or reflectance-normalised textures (8-bit PNG and raw\n\
32-bit float). warpsmith-check checks a capture against a Warpsmith command line before\n\
the run. warpsmith-parallel spreads a capture over several processors. Sheetwright\n\
writes HTML pages that table the textures of all views and time steps of one light;\n\
btf-viewer writes one page that shows every texture of a capture, one at a time;\n\
btf-report writes a quality report of every texture, a page of heatmaps and a table;\n\
btf-export writes the float textures as OpenEXR files or as one HDF5 cube.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps derives Depends from the libraries the executables link (libpng, libc, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS parallel)
set(CPACK_STRIP_FILES ON)
include(CPack)
