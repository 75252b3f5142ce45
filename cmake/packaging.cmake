# Install rules for the desktop files and the Debian package made with CPack.
#
# scripts/package builds the targets `orvanta` and `orvanta_package_files` (the icons rendered
# from the SVG, the manual page and the gzipped changelog) and runs cpack in the build folder.
# Installing does not build the whole project first: tests, benchmarks and tools are never
# installed, so building them for a package would only cost time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(ORVANTA_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging/linux)
set(ORVANTA_PACKAGE_FILES_DIR ${CMAKE_CURRENT_BINARY_DIR}/package-files)
set(ORVANTA_APPSTREAM_ID app.orvanta.Orvanta)
set(ORVANTA_ICON_SIZES 16 22 24 32 48 64 128 256 512)

# The generated files. The tools come from scripts/setup; without them only this target fails.
find_program(ORVANTA_RSVG_CONVERT rsvg-convert)
find_program(ORVANTA_HELP2MAN help2man)
set(generated "")
if(ORVANTA_RSVG_CONVERT AND ORVANTA_HELP2MAN)
  foreach(size IN LISTS ORVANTA_ICON_SIZES)
    set(png ${ORVANTA_PACKAGE_FILES_DIR}/icons/${size}/orvanta.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVANTA_PACKAGE_FILES_DIR}/icons/${size}
      COMMAND ${ORVANTA_RSVG_CONVERT} --width=${size} --height=${size}
              --output=${png} ${ORVANTA_PACKAGING_DIR}/icons/orvanta.svg
      DEPENDS ${ORVANTA_PACKAGING_DIR}/icons/orvanta.svg
      VERBATIM)
    list(APPEND generated ${png})
  endforeach()
  add_custom_command(OUTPUT ${ORVANTA_PACKAGE_FILES_DIR}/orvanta.1.gz
    COMMAND ${ORVANTA_PACKAGING_DIR}/make-manpage $<TARGET_FILE:orvanta> ${PROJECT_VERSION}
            ${ORVANTA_PACKAGE_FILES_DIR}/orvanta.1.gz
    DEPENDS orvanta ${ORVANTA_PACKAGING_DIR}/make-manpage ${ORVANTA_PACKAGING_DIR}/orvanta.h2m
    VERBATIM)
  add_custom_command(OUTPUT ${ORVANTA_PACKAGE_FILES_DIR}/changelog.gz
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${ORVANTA_PACKAGING_DIR}/changelog
            ${ORVANTA_PACKAGE_FILES_DIR}/changelog.gz
    DEPENDS ${ORVANTA_PACKAGING_DIR}/changelog
    VERBATIM)
  list(APPEND generated ${ORVANTA_PACKAGE_FILES_DIR}/orvanta.1.gz ${ORVANTA_PACKAGE_FILES_DIR}/changelog.gz)
  add_custom_target(orvanta_package_files DEPENDS ${generated})
else()
  add_custom_target(orvanta_package_files
    COMMAND ${CMAKE_COMMAND} -E echo "rsvg-convert and help2man are needed for the package: run scripts/setup"
    COMMAND ${CMAKE_COMMAND} -E false)
endif()

# Desktop integration.
install(FILES ${ORVANTA_PACKAGING_DIR}/orvanta.desktop DESTINATION share/applications)
install(FILES ${ORVANTA_PACKAGING_DIR}/${ORVANTA_APPSTREAM_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${ORVANTA_PACKAGING_DIR}/icons/orvanta.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size IN LISTS ORVANTA_ICON_SIZES)
  install(FILES ${ORVANTA_PACKAGE_FILES_DIR}/icons/${size}/orvanta.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${ORVANTA_PACKAGE_FILES_DIR}/orvanta.1.gz DESTINATION share/man/man1)
install(FILES ${ORVANTA_PACKAGING_DIR}/copyright ${ORVANTA_PACKAGE_FILES_DIR}/changelog.gz
  DESTINATION share/doc/orvanta)

# "Orvanta で送信" in the file managers' context menus. Dolphin (KF6) only reads service menus
# that are executable.
install(FILES ${ORVANTA_PACKAGING_DIR}/filemanager/orvanta-send.desktop
  DESTINATION share/kio/servicemenus
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(FILES ${ORVANTA_PACKAGING_DIR}/filemanager/orvanta-send.nemo_action DESTINATION share/nemo/actions)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Orvanta developers")
set(CPACK_PACKAGE_CONTACT "The Orvanta developers <dev@orvanta.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share the clipboard and files between your own devices")
set(CPACK_PACKAGE_DESCRIPTION "Orvanta keeps the clipboard (text, links, PNG images) of one person's
devices on one local network in step and sends files and folders between
them. It finds the other devices by itself (UDP and mDNS), pairs with them
by a QR code or a six-digit code shown on both screens, keeps one
encrypted link to each paired device, reconnects on its own and keeps a
clipboard history. Files go to one or many devices with an accept prompt
and progress; Dolphin and Nemo get a send action in their context menus.
The screens are in Japanese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvanta.app/")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Shared libraries from dpkg-shlibdeps; the QML modules the screens import, and those the
# Material controls import in turn (QtQuick.Window among them), are loaded at run time, so they
# are named here. A start on a bare Debian (debootstrap, this package alone) shows what is missing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, qml6-module-qtquick, qml6-module-qtquick-templates, qml6-module-qtquick-controls, qml6-module-qtquick-layouts, qml6-module-qtquick-window, libsecret-1-0")
# Wayland sessions (platform plugin), the Japanese screens' glyphs and Qt's own Japanese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, fonts-noto-cjk, qt6-translations-l10n")
# A Secret Service to keep the store key in (else it goes to a file in the store folder).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
include(CPack)
