# What a Linux desktop needs to list and start the program: its desktop entry, the
# AppStream metainfo, the icons, the manual page, bash completion and the
# licence. All paths are relative to the prefix given at install time.
include(GNUInstallDirs)

set(TOLVANE_APP_ID example.kestrelwick.Tolvane)

configure_file(${PROJECT_SOURCE_DIR}/assets/${TOLVANE_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/${TOLVANE_APP_ID}.metainfo.xml @ONLY)

# Debian compresses manual pages; -n keeps the file the same from build to build.
set(TOLVANE_MAN_PAGE ${PROJECT_BINARY_DIR}/tolvane.1.gz)
add_custom_command(OUTPUT ${TOLVANE_MAN_PAGE}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/doc/tolvane.1 > ${TOLVANE_MAN_PAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/tolvane.1
    COMMENT "Compressing the manual page")
add_custom_target(tolvane_man_page ALL DEPENDS ${TOLVANE_MAN_PAGE})

install(FILES ${TOLVANE_ASSET_DIR}/${TOLVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${TOLVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${TOLVANE_ASSET_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${TOLVANE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/tolvane
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/doc/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
