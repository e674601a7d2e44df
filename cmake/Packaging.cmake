# What `cmake --install` and the .deb (CPack, scripts/package) put on a Linux machine: both programs
# in one folder (the reaction expects PelorinSend beside KestravaPelorin), the desktop entry and
# icon of the windowed program, and a systemd user unit for the headless program. No autostart
# entry: the program's own autorun switch writes the user's.
include(GNUInstallDirs)

install(TARGETS KestravaPelorin PelorinSend RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ui/resources/KestravaPelorin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ui/resources/KestravaPelorin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES packaging/kestrava-pelorin.service DESTINATION lib/systemd/user)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrava-pelorin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrava-pelorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "KestravaPelorin developers <kestrava-pelorin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "access-control events as Telegram messages and SMS")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The synopsis above; CPack indents these lines and writes the empty line as " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "KestravaPelorin turns the events of a Kestrava access-control installation
(passes, refused passes, face-recognition entries, temperature and alcohol
checks) into short texts and sends them through a Telegram bot and an HTTP
SMS gateway, to operator-listed recipients and to the employees' subscribers.
It reads the installation's SQL Server database through ODBC and FreeTDS.

The package holds KestravaPelorin, with its settings window or as a
headless systemd user service (kestrava-pelorin.service), and PelorinSend,
which the access-control server starts for every event to hand it over as
one UDP datagram on 127.0.0.1:5014.")
# The shared libraries are found by dpkg-shlibdeps; these are loaded at run time: Qt's platform
# plugins (the window, the offscreen platform), Qt's SVG plugins (the window and tray icon), the
# SQLite and ODBC SQL drivers, and FreeTDS's ODBC driver, which registers itself as "FreeTDS" in
# /etc/odbcinst.ini; Qt's own translations (its menus and dialogs in Russian).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, libqt6sql6-sqlite, libqt6sql6-odbc, tdsodbc, qt6-translations-l10n")
include(CPack)
