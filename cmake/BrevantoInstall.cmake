# Installing the Linux program: `cmake --install <build> [--prefix <dir>]` lays out, under the GNU
# install directories of the prefix, the program, its desktop entry, its icons in the hicolor
# theme and its AppStream metadata. Everything the desktop matches is named after the
# application identifier, which is also the program's GTK program name, its window class and the
# desktop entry its notifications name. Libraries of the program go to
# ${CMAKE_INSTALL_LIBDIR}/brevanto/.
if(WIN32 OR NOT TARGET brevanto)
  return()
endif()
include(GNUInstallDirs)

# The identity comes from the program's own source, so that the installed names cannot drift
# from the names the running program uses.
file(STRINGS ${PROJECT_SOURCE_DIR}/manifest/app_manifest.h identity_lines
     REGEX "inline constexpr std::string_view k(ProductName|Identifier) = ")
foreach(line IN LISTS identity_lines)
  if(line MATCHES "k(ProductName|Identifier) = \"([^\"]+)\"")
    set(BREVANTO_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT BREVANTO_Identifier OR NOT BREVANTO_ProductName)
  message(FATAL_ERROR "install: no kIdentifier or kProductName in manifest/app_manifest.h")
endif()
set(BREVANTO_APP_ID ${BREVANTO_Identifier})
set(BREVANTO_PRODUCT_NAME ${BREVANTO_ProductName})
set(BREVANTO_EXECUTABLE brevanto)
set(BREVANTO_SUMMARY "Your mail, at home on your desktop")
set(BREVANTO_AUTHOR "Kestrane")
# The day the version in project() was released; change both together.
set(BREVANTO_RELEASE_DATE 2026-12-14)

set(packaging ${PROJECT_SOURCE_DIR}/packaging/linux)
set(generated ${PROJECT_BINARY_DIR}/generated/packaging)
configure_file(${packaging}/com.brevanto.desktop.desktop.in
               ${generated}/${BREVANTO_APP_ID}.desktop @ONLY)
configure_file(${packaging}/com.brevanto.desktop.metainfo.xml.in
               ${generated}/${BREVANTO_APP_ID}.metainfo.xml @ONLY)

set_target_properties(brevanto PROPERTIES OUTPUT_NAME ${BREVANTO_EXECUTABLE})
# The launcher and the shell executable it continues as, side by side.
install(TARGETS brevanto brevanto-shell RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${generated}/${BREVANTO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/${BREVANTO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Every size of icons/ in its hicolor folder, and the drawing itself as the scalable icon.
set(icon_files 16 16x16.png 24 24x24.png 32 32x32.png 48 48x48.png 64 64x64.png
               128 128x128.png 256 128x128@2x.png 512 icon.png)
while(icon_files)
  list(POP_FRONT icon_files size file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${BREVANTO_APP_ID}.png)
endwhile()
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${BREVANTO_APP_ID}.svg)
