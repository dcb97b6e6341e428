# Cross-builds for Windows (x86_64) with Debian's mingw-w64 against the tool chain that
# scripts/windows-toolchain.sh makes (FERRYBOX_MINGW in the environment, else
# ~/.cache/ferrybox/mingw). Qt's host tools (moc, rcc, uic) are Debian's own, the same 6.4.2.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(DEFINED ENV{FERRYBOX_MINGW})
  set(FERRYBOX_MINGW "$ENV{FERRYBOX_MINGW}")
else()
  set(FERRYBOX_MINGW "$ENV{HOME}/.cache/ferrybox/mingw")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${FERRYBOX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(QT_HOST_PATH /usr CACHE PATH "Qt's host tools")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Qt's host tools' CMake files")
# pkg-config sees the tool chain's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "${FERRYBOX_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
