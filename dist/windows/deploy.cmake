# Windows: everything the launcher needs at run time goes into the install folder beside it,
# where Windows looks for DLLs first:
#   - ffprobe.exe, which the media probe prefers beside the program (Windows users have none
#     on PATH), with its own DLLs;
#   - the DLLs of FFmpeg, SDL2, curl, Qt and the compiler's runtime that the program and
#     ffprobe load, gathered by CMake's runtime dependency set;
#   - Qt's plugins (platform, styles, image formats, SVG icons), placed by windeployqt, or
#     without it by the list below, and the DLLs those plugins load in turn (libjpeg for JPEG
#     posters, ...), which windeployqt leaves out.
# Written for MSYS2's UCRT64 environment and the cross build (docs/building-on-windows.md);
# MSVC builds take the same path with dumpbin in place of objdump.

if(CMAKE_VERSION VERSION_LESS 3.21)
  message(FATAL_ERROR "Installing on Windows needs CMake 3.21 or newer (runtime dependency sets)")
endif()

get_target_property(_toolbox_qmake Qt5::qmake IMPORTED_LOCATION)
get_filename_component(_toolbox_qt_bin_dir "${_toolbox_qmake}" DIRECTORY)
get_filename_component(_toolbox_compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
# MSYS2 names Qt 5's copy windeployqt-qt5, beside Qt 6's windeployqt. A cross build from
# Debian's sources has no qttools: there the plugins come from Qt's own CMake targets (below).
find_program(TOOLBOX_WINDEPLOYQT NAMES windeployqt-qt5 windeployqt HINTS "${_toolbox_qt_bin_dir}")
if(CMAKE_CROSSCOMPILING)
  # Only the SDK's Windows program, never the build machine's own ffprobe.
  find_program(TOOLBOX_FFPROBE NAMES ffprobe.exe ffprobe HINTS "${_toolbox_qt_bin_dir}" ${TOOLBOX_RUNTIME_DLL_DIRS}
               NO_DEFAULT_PATH REQUIRED)
else()
  find_program(TOOLBOX_FFPROBE NAMES ffprobe HINTS "${_toolbox_qt_bin_dir}" REQUIRED)
endif()
get_filename_component(_toolbox_ffprobe_dir "${TOOLBOX_FFPROBE}" DIRECTORY)

# Where the DLLs are found: in MSYS2 all of them sit in <environment>/bin.
set(_toolbox_dll_dirs "${_toolbox_qt_bin_dir}" "${_toolbox_ffprobe_dir}" "${_toolbox_compiler_dir}")
foreach(_dir IN LISTS FFMPEG_LIBRARY_DIRS SDL2_LIBRARY_DIRS)
  list(APPEND _toolbox_dll_dirs "${_dir}/../bin")
endforeach()
set(TOOLBOX_RUNTIME_DLL_DIRS "" CACHE STRING "More folders to search for the DLLs the launcher needs")
list(APPEND _toolbox_dll_dirs ${TOOLBOX_RUNTIME_DLL_DIRS})
list(REMOVE_DUPLICATES _toolbox_dll_dirs)
if(CMAKE_CROSSCOMPILING)
  # CMake looks for a PE file's imports under lower-cased names, which a case-sensitive file
  # system does not find as SDL2.dll or Qt5Core.dll: a folder of lower-case links (hard links,
  # so the install copies the file) comes first. Windows does not mind the case of a DLL's name.
  set(_lower_dir ${CMAKE_BINARY_DIR}/lower-case-dlls)
  file(REMOVE_RECURSE ${_lower_dir})
  file(MAKE_DIRECTORY ${_lower_dir})
  foreach(_dir IN LISTS _toolbox_dll_dirs)
    file(GLOB _dlls LIST_DIRECTORIES false "${_dir}/*.dll" "${_dir}/*.DLL")
    foreach(_dll IN LISTS _dlls)
      get_filename_component(_name "${_dll}" NAME)
      string(TOLOWER "${_name}" _lower)
      if(NOT _lower STREQUAL _name AND NOT EXISTS ${_lower_dir}/${_lower})
        file(CREATE_LINK "${_dll}" ${_lower_dir}/${_lower} COPY_ON_ERROR)
      endif()
    endforeach()
  endforeach()
  list(PREPEND _toolbox_dll_dirs ${_lower_dir})
endif()

# With GCC (MinGW) the imports are read with objdump; MSVC's dumpbin is CMake's default.
if(MINGW)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${CMAKE_OBJDUMP}")
endif()
# Windows' own DLLs (API sets, System32) are never shipped.
set(_toolbox_pre_exclude "^api-ms-" "^ext-ms-")
set(_toolbox_post_exclude "[/\\\\][Ww][Ii][Nn][Dd][Oo][Ww][Ss][/\\\\]")
if(CMAKE_CROSSCOMPILING AND TOOLBOX_WINDOWS_IMPORT_LIBRARY_DIR)
  include(${CMAKE_CURRENT_LIST_DIR}/system_dlls.cmake)
  toolbox_system_dll_regexes(_toolbox_system_dlls "${TOOLBOX_WINDOWS_IMPORT_LIBRARY_DIR}")
  list(APPEND _toolbox_pre_exclude ${_toolbox_system_dlls})
endif()

add_executable(toolbox_ffprobe IMPORTED)
set_target_properties(toolbox_ffprobe PROPERTIES IMPORTED_LOCATION "${TOOLBOX_FFPROBE}")

install(TARGETS toolbox RUNTIME_DEPENDENCY_SET toolbox_runtime
        RUNTIME DESTINATION ${TOOLBOX_INSTALL_BINDIR} COMPONENT launcher)
install(IMPORTED_RUNTIME_ARTIFACTS toolbox_ffprobe RUNTIME_DEPENDENCY_SET toolbox_runtime
        RUNTIME DESTINATION ${TOOLBOX_INSTALL_BINDIR} COMPONENT launcher)
install(RUNTIME_DEPENDENCY_SET toolbox_runtime
        DESTINATION ${TOOLBOX_INSTALL_BINDIR} COMPONENT launcher
        DIRECTORIES ${_toolbox_dll_dirs}
        PRE_EXCLUDE_REGEXES ${_toolbox_pre_exclude}
        POST_EXCLUDE_REGEXES ${_toolbox_post_exclude})

# Without windeployqt, the plugins the launcher loads, each into the folder Qt looks in (the
# name of the folder it has in Qt's tree): the Windows platform, the native style (Fusion is
# built into Qt Widgets), the picture formats posters and cards come in beyond Qt's built-in
# PNG, BMP and XPM, and the SVG picture format and icon engine (navigation icons).
set(_toolbox_qt_plugins "")
if(NOT TOOLBOX_WINDEPLOYQT)
  foreach(_plugin QWindowsIntegrationPlugin QWindowsVistaStylePlugin QGifPlugin QICOPlugin QJpegPlugin
                  QSvgPlugin QSvgIconPlugin)
    if(NOT TARGET Qt5::${_plugin})
      message(FATAL_ERROR "No windeployqt, and Qt has no plugin ${_plugin} to place by hand")
    endif()
    get_target_property(_location Qt5::${_plugin} IMPORTED_LOCATION_RELEASE)
    if(NOT _location)
      get_target_property(_location Qt5::${_plugin} LOCATION)
    endif()
    list(APPEND _toolbox_qt_plugins "${_location}")
  endforeach()
endif()

# The same folders, filters and plugins for the script that follows, as quoted lists.
foreach(_list _toolbox_dll_dirs _toolbox_pre_exclude _toolbox_post_exclude _toolbox_qt_plugins)
  set(${_list}_quoted "")
  foreach(_item IN LISTS ${_list})
    string(APPEND ${_list}_quoted " [==[${_item}]==]")
  endforeach()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/deploy_qt.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/deploy_qt.cmake @ONLY)
install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/deploy_qt.cmake COMPONENT launcher)
