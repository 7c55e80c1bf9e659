# Install layout and the Debian package (CPack's DEB generator).
#
#   <prefix>/bin/quorvel_wallpaper                      the program (and quorvel-wallpaper, a link)
#   <prefix>/lib/<multiarch>/quorvel-wallpaper/          App, the engine, imaging, quorvel-image
#   <prefix>/share/quorvel-wallpaper/                    catalogue, workflow template, tray icon
#   <prefix>/share/applications, metainfo, icons/hicolor  desktop entry, AppStream data, icons
#
# The program finds its libraries through its RUNPATH and its data folder relative to itself,
# so an unpacked or relocated tree works as well as an installed one.
#
# Two packages from the one install: quorvel-wallpaper (everything but the web engine) and
# quorvel-wallpaper-3d (the web view module, which alone links QtWebEngine, about 150 MB
# installed). The first recommends the second; without it the 3-D panel says how to add it.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME main)

if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QUORVEL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(QUORVEL_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
endif()
# Any further shared library of the app (a plug-in loaded at run time) installs here too.
set(QUORVEL_PRIVATE_LIBDIR "${QUORVEL_LIBDIR}/quorvel-wallpaper")
set(QUORVEL_DATADIR "${CMAKE_INSTALL_DATADIR}/quorvel-wallpaper")
set(QUORVEL_APP_ID "org.quorvel.Wallpaper")
set(QUORVEL_RELEASE_DATE "2026-12-15" CACHE STRING "Date of this version's release (YYYY-MM-DD)")
# The project's own domain, the one its support address uses (homepage, bug tracker).
string(REGEX REPLACE "^.*@" "" QUORVEL_PROJECT_DOMAIN "${QUORVEL_SUPPORT_MAILBOX}")
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel Wallpaper maintainers <${QUORVEL_SUPPORT_MAILBOX}>")

# The one version, from the project() line, for --version and the package.
target_compile_definitions(quorvel_host PUBLIC QUORVEL_VERSION="${PROJECT_VERSION}")

file(RELATIVE_PATH _quorvel_bin_to_libs "/${CMAKE_INSTALL_BINDIR}" "/${QUORVEL_PRIVATE_LIBDIR}")
set_target_properties(quorvel_wallpaper PROPERTIES INSTALL_RPATH "$ORIGIN/${_quorvel_bin_to_libs}")
set_target_properties(App quorvel_engine quorvel_imaging quorvel_imaging_qt quorvel_imaging_vips quorvel_web_view quorvel-image quorvel-imaging-helper
  PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS quorvel_wallpaper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The package's name as a command too, with its manual page: links, installed as links.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK quorvel_wallpaper ${CMAKE_BINARY_DIR}/packaging/quorvel-wallpaper SYMBOLIC)
file(CREATE_LINK quorvel_wallpaper.1.gz ${CMAKE_BINARY_DIR}/packaging/quorvel-wallpaper.1.gz SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/quorvel-wallpaper DESTINATION ${CMAKE_INSTALL_BINDIR})
# quorvel-image is a diagnosis and benchmark tool, not a command for users: it stays in the
# private folder, out of everyone's PATH.
# The imaging helper lives there too, beside the library that runs it.
install(TARGETS App quorvel_engine quorvel_imaging quorvel_imaging_qt quorvel_imaging_vips quorvel-image quorvel-imaging-helper
  LIBRARY DESTINATION ${QUORVEL_PRIVATE_LIBDIR}
  RUNTIME DESTINATION ${QUORVEL_PRIVATE_LIBDIR})
install(TARGETS quorvel_web_view LIBRARY DESTINATION ${QUORVEL_PRIVATE_LIBDIR} COMPONENT webengine)
# Each Debian package carries its own copyright file.
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel-wallpaper-3d
  COMPONENT webengine)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel-wallpaper-3d
  COMPONENT webengine)
install(DIRECTORY assets/ DESTINATION ${QUORVEL_DATADIR})

set(_quorvel_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_quorvel_gen ${CMAKE_BINARY_DIR}/packaging)
install(FILES ${_quorvel_pkg}/${QUORVEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${_quorvel_pkg}/${QUORVEL_APP_ID}.metainfo.xml.in ${_quorvel_gen}/${QUORVEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${_quorvel_gen}/${QUORVEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The window shows the same icon, compiled into the host.
set(_quorvel_icon_files)
foreach(_size 16 24 32 48 64 128 256)
  list(APPEND _quorvel_icon_files ${_quorvel_pkg}/icons/hicolor/${_size}x${_size}/apps/${QUORVEL_APP_ID}.png)
endforeach()
qt_add_resources(quorvel_host quorvel_app_icons PREFIX /icons BASE ${_quorvel_pkg}/icons/hicolor
  FILES ${_quorvel_icon_files})
install(FILES ${_quorvel_pkg}/icons/${QUORVEL_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(DIRECTORY ${_quorvel_pkg}/icons/hicolor/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# The copyright file, the manual page and, as a native package wants it, the changelog,
# compressed the reproducible way.
execute_process(COMMAND date -u -R -d "${QUORVEL_RELEASE_DATE} 12:00:00"
  OUTPUT_VARIABLE QUORVEL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE)
configure_file(${_quorvel_pkg}/changelog.in ${_quorvel_gen}/changelog @ONLY)
configure_file(${_quorvel_pkg}/copyright.in ${_quorvel_gen}/copyright @ONLY)
add_custom_command(OUTPUT ${_quorvel_gen}/changelog.gz
  COMMAND gzip -9 -n -c ${_quorvel_gen}/changelog > ${_quorvel_gen}/changelog.gz
  DEPENDS ${_quorvel_gen}/changelog)
configure_file(${_quorvel_pkg}/quorvel_wallpaper.1.in ${_quorvel_gen}/quorvel_wallpaper.1 @ONLY)
add_custom_command(OUTPUT ${_quorvel_gen}/quorvel_wallpaper.1.gz
  COMMAND gzip -9 -n -c ${_quorvel_gen}/quorvel_wallpaper.1 > ${_quorvel_gen}/quorvel_wallpaper.1.gz
  DEPENDS ${_quorvel_gen}/quorvel_wallpaper.1)
add_custom_target(quorvel_package_docs ALL DEPENDS ${_quorvel_gen}/changelog.gz ${_quorvel_gen}/quorvel_wallpaper.1.gz)
install(FILES ${_quorvel_gen}/copyright ${_quorvel_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorvel-wallpaper)
install(FILES ${_quorvel_gen}/quorvel_wallpaper.1.gz ${_quorvel_gen}/quorvel-wallpaper.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel-wallpaper)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main webengine)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME quorvel-wallpaper)
set(CPACK_DEBIAN_WEBENGINE_PACKAGE_NAME quorvel-wallpaper-3d)
# swaybg: the background client on Wayland compositors without a desktop picture of their own.
set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS "swaybg")
# The 3-D view: only suggested, so installing the app never asks for a package that the
# user's repositories may not carry.
set(CPACK_DEBIAN_MAIN_PACKAGE_SUGGESTS "quorvel-wallpaper-3d")
set(CPACK_DEBIAN_WEBENGINE_PACKAGE_DEPENDS "quorvel-wallpaper (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_WEBENGINE_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_WEBENGINE_DESCRIPTION "3-D map view for Quorvel Wallpaper
The photorealistic 3-D map of the chosen place in Quorvel Wallpaper's window,
drawn by the Qt WebEngine browser engine. It needs a Google Maps API key of
your own. Without this package the app works fully and shows the 2-D map.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
# Each package's first line is its synopsis. (CPack would put one summary over both packages'
# descriptions, so CPACK_PACKAGE_DESCRIPTION_SUMMARY stays unset.)
set(CPACK_DEBIAN_MAIN_DESCRIPTION "live webcam picture as the desktop wallpaper
Quorvel Wallpaper keeps the desktop picture showing a fresh photo from a
public webcam at a place you pick: choose it from a searchable list, a map
or a turning 3-D view. Every two minutes a new still is cropped to the
monitor's shape around the spot you choose and set on every screen.
.
Optionally a ComfyUI server of your own regenerates the picture at the
monitor's shape and upsamples it. The app lives in the tray, runs once per
user and can start at login.")
include(CPack)
