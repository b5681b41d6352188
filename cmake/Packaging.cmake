# Installing and the Debian package. Only the program and the converter beside it are
# installed: tests, benchmarks and developer tools stay in the build tree. Without the GUI
# (the sanitizer preset) there is nothing to install.
if(NOT TARGET quindarel)
  return()
endif()

install(TARGETS quindarel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The converter for the shell, with its manual page and bash completion; the window's page.
install(TARGETS quindarel-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/quindarel-convert.1
              ${PROJECT_SOURCE_DIR}/resources/quindarel.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion on first use from the folder its pkg-config file
# names, or from share/bash-completion/completions under any folder of XDG_DATA_DIRS. The
# folder pkg-config names is taken only when it lies under the install prefix.
set(bash_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(bash_completion_dir bash-completion completionsdir)
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${bash_completion_dir}" NORMALIZE under_prefix)
  if(bash_completion_dir AND under_prefix)
    cmake_path(RELATIVE_PATH bash_completion_dir BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
               OUTPUT_VARIABLE bash_completions)
  endif()
endif()
set(QUINDAREL_BASH_COMPLETION_DIR ${bash_completions}
    CACHE STRING "Where bash completions are installed (relative: under the prefix)")
install(FILES ${PROJECT_SOURCE_DIR}/resources/quindarel-convert.bash
        DESTINATION ${QUINDAREL_BASH_COMPLETION_DIR}
        RENAME quindarel-convert)
# The program looks for its help file beside itself, then in ../share/quindarel.
install(FILES ${PROJECT_SOURCE_DIR}/resources/Quindarel.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quindarel)
# The menu entry and the software-centre metadata carry the program's id, so that each names
# the other.
install(FILES ${PROJECT_SOURCE_DIR}/resources/org.example.Quindarel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/org.example.Quindarel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quindarel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME quindarel.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/quindarel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quindarel)
set(CPACK_PACKAGE_VENDOR "Quindarel Project")
set(CPACK_PACKAGE_CONTACT "Quindarel Project <quindarel@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION
    "Quindarel converts the Japanese text on the clipboard or in one text file: upper and lower
case, half-width and full-width forms, hiragana and katakana, HTML tag deletion, margins and
blank lines, ideographic spaces, line-head and line-end strings, tabs to spaces and line-break
deletion. A file is converted in place after a backup copy is made, from the window or
with the quindarel-convert command, which can also write the converted text to standard
output.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quindarel Project <quindarel@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Qt libraries do not pull in a platform plugin; without one the program cannot show a
# window. Qt's own texts (the Yes and No of a message box, the file dialog) come in Japanese
# from Qt's translations. Without a Japanese font the program's texts are empty boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-ipafont-gothic")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
