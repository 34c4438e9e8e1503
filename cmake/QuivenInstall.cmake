# What `cmake --install` puts where: the program, our MTP client beside it under libexec (Debian
# ships an unrelated program of the same name, so it stays off PATH), the desktop entry and the
# icons it names.
include(GNUInstallDirs)
install(TARGETS quiven RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS aft-mtp-cli RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/quiven)
install(FILES ${PROJECT_SOURCE_DIR}/resources/com.kel-vor.Quiven.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 48 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/quiven-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME com.kel-vor.Quiven.png)
endforeach()
