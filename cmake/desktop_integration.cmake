# The program as a desktop application: its icons (drawn once as SVG, rendered to the usual PNG sizes
# here), desktop entry and AppStream metainfo, where `cmake --install` puts them, and the Debian package
# that CPack makes of the release build.
include(GNUInstallDirs)

set(PELCH_APP_ID "example.pelch.Client")
set(_data "${CMAKE_SOURCE_DIR}/data")
set(_icon_svg "${_data}/icons/${PELCH_APP_ID}.svg")
set(PELCH_ICON_SIZES 16 22 24 32 48 64 128 256)

find_program(PELCH_RSVG_CONVERT rsvg-convert REQUIRED)
set(PELCH_ICON_PNGS "")
foreach(_size ${PELCH_ICON_SIZES})
  set(_png "${CMAKE_BINARY_DIR}/icons/${_size}/${PELCH_APP_ID}.png")
  add_custom_command(OUTPUT "${_png}"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/icons/${_size}"
                     COMMAND "${PELCH_RSVG_CONVERT}" -w ${_size} -h ${_size} -o "${_png}" "${_icon_svg}"
                     DEPENDS "${_icon_svg}" VERBATIM)
  list(APPEND PELCH_ICON_PNGS "${_png}")
  install(FILES "${_png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps")
endforeach()
install(FILES "${_icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The window icon is the program's own also where the icon theme does not have it (not installed).
set(_icon_aliases "")
foreach(_size ${PELCH_ICON_SIZES})
  set_source_files_properties("${CMAKE_BINARY_DIR}/icons/${_size}/${PELCH_APP_ID}.png"
                              PROPERTIES QT_RESOURCE_ALIAS "${_size}.png")
endforeach()
qt_add_resources(pelch_lib_desktop pelch_icons PREFIX "/pelch/icons" FILES ${PELCH_ICON_PNGS})
target_compile_definitions(pelch_lib_desktop PRIVATE PELCH_APP_ID="${PELCH_APP_ID}"
                           PELCH_VERSION="${PROJECT_VERSION}")

configure_file("${_data}/${PELCH_APP_ID}.metainfo.xml.in" "${CMAKE_BINARY_DIR}/${PELCH_APP_ID}.metainfo.xml" @ONLY)
install(TARGETS pelch_client RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${_data}/${PELCH_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_BINARY_DIR}/${PELCH_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "pelch-client")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Pelch")
set(CPACK_PACKAGE_CONTACT "The Pelch developers <dev@pelch.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop chat client for the Pelch service")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
# The Qt, libcurl and OpenSSL libraries the program links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-image-formats-plugins")
set(CPACK_STRIP_FILES ON)
include(CPack)
