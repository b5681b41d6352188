# Installs the build into a fresh prefix and checks what a desktop finds there: the program,
# its help file and manual page, the converter with its manual page and bash completion, the
# menu entry and the software-centre metadata naming each other, and an icon of each size that
# really is that size.
# cmake -DBUILD_DIR=... -DPREFIX=... -DAPPSTREAMCLI=... -DDESKTOP_FILE_VALIDATE=... -P this
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
    bin/quindarel
    bin/quindarel-convert
    share/man/man1/quindarel-convert.1
    share/man/man1/quindarel.1
    share/bash-completion/completions/quindarel-convert
    share/quindarel/Quindarel.txt
    share/applications/org.example.Quindarel.desktop
    share/metainfo/org.example.Quindarel.metainfo.xml
    share/icons/hicolor/scalable/apps/quindarel.svg)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/quindarel.png)
endforeach()
foreach(f ${expected})
  if(NOT EXISTS ${PREFIX}/${f})
    message(SEND_ERROR "not installed: ${f}")
  endif()
endforeach()

# A PNG's width and height are the big-endian words at bytes 16 and 20.
foreach(size 16 32 48 64 128 256)
  set(png ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/quindarel.png)
  if(EXISTS ${png})
    file(READ ${png} header OFFSET 16 LIMIT 8 HEX)
    string(SUBSTRING ${header} 0 8 w)
    string(SUBSTRING ${header} 8 8 h)
    math(EXPR width "0x${w}")
    math(EXPR height "0x${h}")
    if(NOT width EQUAL size OR NOT height EQUAL size)
      message(SEND_ERROR "${size}x${size}/apps/quindarel.png is ${width} x ${height}")
    endif()
  endif()
endforeach()

execute_process(COMMAND ${DESKTOP_FILE_VALIDATE}
                        ${PREFIX}/share/applications/org.example.Quindarel.desktop
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(SEND_ERROR "desktop-file-validate failed on the installed menu entry")
endif()
# The whole tree: the metadata's launchable must name the installed menu entry.
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net ${PREFIX} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(SEND_ERROR "appstreamcli validate-tree failed on the installed files")
endif()
