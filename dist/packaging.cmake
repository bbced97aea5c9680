# CPack: one configuration, several generators. Linux: DEB and TGZ, one package per component
# (qorvane-toolbox and qorvane-toolbox-reference-host). Windows: an NSIS installer and a ZIP of
# the launcher. Run `cpack` in the build folder; `cpack -G DEB` for one generator.

set(CPACK_PACKAGE_NAME ${TOOLBOX_PROGRAM_NAME})
set(CPACK_PACKAGE_VENDOR "Qorvane")
set(CPACK_PACKAGE_CONTACT "Qorvane toolbox maintainers <toolbox@qorvane.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Qorvane跨境工具箱: desktop launcher for tools, files and videos")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Qorvane Toolbox")
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Packages carry the program without its debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENT_LAUNCHER_DISPLAY_NAME "Qorvane Toolbox")
# (One string each: separate arguments would make a list, whose ";" would show.)
set(CPACK_COMPONENT_LAUNCHER_DESCRIPTION "Qorvane跨境工具箱, a desktop launcher for tools, files and videos.
Sections, cards, notices and pictures come from one service host over HTTP; cards open
links, show pictures and texts, download files to the Desktop or play videos.")
set(CPACK_COMPONENT_LAUNCHER_REQUIRED ON)
set(CPACK_COMPONENT_REFERENCE_HOST_DISPLAY_NAME "Qorvane Toolbox reference host")
set(CPACK_COMPONENT_REFERENCE_HOST_DESCRIPTION "Reference service host for the Qorvane toolbox, with a demo catalogue.
Serves the catalogue and feedback scripts and the media files the launcher asks for.")

if(WIN32)
  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_COMPONENTS_ALL launcher)
  # One installer and one archive holding the launcher.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_PACKAGE_FILE_NAME ${TOOLBOX_PROGRAM_NAME}-${PROJECT_VERSION}-windows-x64)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY ${TOOLBOX_PROGRAM_NAME})
  # A start-menu shortcut to the program; NSIS texts stay ASCII (a 32-bit NSIS from Windows
  # may run without its Unicode mode).
  set(CPACK_PACKAGE_EXECUTABLES ${TOOLBOX_PROGRAM_NAME} "Qorvane Toolbox")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/image/tool/logo.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/image/tool/logo.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME ${TOOLBOX_PROGRAM_NAME}.exe)
  set(CPACK_NSIS_DISPLAY_NAME "Qorvane Toolbox")
  set(CPACK_NSIS_PACKAGE_NAME "Qorvane Toolbox ${PROJECT_VERSION}")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # CPack's installer asks for administrator rights and then installs for all users, where
  # $LOCALAPPDATA names C:\ProgramData: the program goes where a machine-wide program belongs.
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  if(CMAKE_HOST_UNIX)
    # A 64-bit installer (amd64-unicode), for a 64-bit program; see the script.
    set(CPACK_NSIS_EXECUTABLE ${PROJECT_SOURCE_DIR}/dist/windows/makensis_amd64.sh)
  endif()
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_COMPONENTS_ALL launcher)
  if(TOOLBOX_BUILD_HOST)
    list(APPEND CPACK_COMPONENTS_ALL reference_host)
  endif()

  # TGZ: a relocatable tree per component (bin/, share/), to unpack anywhere.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_ARCHIVE_LAUNCHER_FILE_NAME ${TOOLBOX_PROGRAM_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_ARCHIVE_REFERENCE_HOST_FILE_NAME
      ${TOOLBOX_PROGRAM_NAME}-reference-host-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

  # DEB: one package per component, so the launcher never drags the server in.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
  # Shared libraries are found by dpkg-shlibdeps. What the launcher runs or shows without
  # linking it is named here: ffprobe (ffmpeg), and fonts for Chinese, colour emoji and the
  # symbols neither covers (Noto core: Noto Music, Noto Sans Symbols and Symbols2, Math).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME ${TOOLBOX_PROGRAM_NAME})
  set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_LAUNCHER_PACKAGE_DEPENDS "ffmpeg, fonts-noto-cjk, fonts-noto-color-emoji, fonts-noto-core")
  set(CPACK_DEBIAN_REFERENCE_HOST_PACKAGE_NAME ${TOOLBOX_PROGRAM_NAME}-reference-host)
  set(CPACK_DEBIAN_REFERENCE_HOST_PACKAGE_SECTION net)
endif()

include(CPack)
