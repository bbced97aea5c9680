# Cross build for 64-bit Windows from Debian with the MinGW-w64 compilers (posix threads, for
# std::thread) against the SDK that scripts/windows/build_sdk.sh makes. scripts/windows/build.sh
# passes this file and the SDK's folder:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/windows/mingw_w64.cmake \
#         -DTOOLBOX_WINDOWS_SDK=$HOME/.cache/qorvane-toolbox/windows-sdk-KEY

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLBOX_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLBOX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLBOX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLBOX_MINGW_HOST}-windres)
set(CMAKE_OBJDUMP ${TOOLBOX_MINGW_HOST}-objdump CACHE FILEPATH "objdump that reads PE files")

# The toolchain file is read again for every try-compile: the SDK's folder is passed on to them.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOOLBOX_WINDOWS_SDK)
if(NOT TOOLBOX_WINDOWS_SDK AND DEFINED ENV{TOOLBOX_WINDOWS_SDK})
  set(TOOLBOX_WINDOWS_SDK $ENV{TOOLBOX_WINDOWS_SDK})
endif()
if(NOT TOOLBOX_WINDOWS_SDK OR NOT EXISTS "${TOOLBOX_WINDOWS_SDK}/sdk.txt")
  message(FATAL_ERROR "TOOLBOX_WINDOWS_SDK must name a whole Windows SDK (scripts/windows/build_sdk.sh --dir); "
                      "got '${TOOLBOX_WINDOWS_SDK}'")
endif()

# Libraries, headers and CMake packages come from the SDK and MinGW's own sysroot only, never
# from the Linux system; programs (the host's qmake, moc, rcc, uic in the SDK) run here.
set(CMAKE_FIND_ROOT_PATH "${TOOLBOX_WINDOWS_SDK}" /usr/${TOOLBOX_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (FFmpeg, SDL2) reads only the SDK's files; they name their folders relative to
# themselves, so no sysroot prefix is added.
set(ENV{PKG_CONFIG_LIBDIR} "${TOOLBOX_WINDOWS_SDK}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# The install gathers DLLs from the SDK and the compiler's runtime (dist/windows/deploy.cmake),
# and tells Windows' own DLLs by the import libraries MinGW-w64 has for them.
set(TOOLBOX_RUNTIME_DLL_DIRS "${TOOLBOX_WINDOWS_SDK}/bin" /usr/${TOOLBOX_MINGW_HOST}/lib
    /usr/lib/gcc/${TOOLBOX_MINGW_HOST}/12-posix CACHE STRING "")
set(TOOLBOX_WINDOWS_IMPORT_LIBRARY_DIR /usr/${TOOLBOX_MINGW_HOST}/lib)
