# The Windows edition, cross-built with cmake/mingw-w64-posix.cmake by
# scripts/build-windows.sh. It grows a unit at a time: a layer joins this
# build once the platform units it needs have their Windows twins, so what is
# left out here is left out by condition, never by editing the layer.

set(STROVIK_WINDOWS_DEPS "$ENV{HOME}/.cache/strovik-windows" CACHE PATH
    "Folder of the Windows dependencies scripts/build-windows.sh prepares")

# The wide (UTF-16) API only: the twins convert at the call, the code keeps UTF-8.
target_compile_definitions(strovik_options INTERFACE
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
  # mingw-w64 then gives localtime_r and gmtime_r, as the C library does on Linux.
  _POSIX_THREAD_SAFE_FUNCTIONS)

find_package(Threads REQUIRED)
# libcurl, static with Schannel; its package file adds CURL_STATICLIB and
# the system libraries it needs.
set(CURL_DIR "${STROVIK_WINDOWS_DEPS}/curl/lib/cmake/CURL")
find_package(CURL REQUIRED CONFIG)

# The header-only libraries through a folder of their own, never through
# /usr/include, whose Linux headers would shadow the mingw ones.
add_library(strovik_windows_headers INTERFACE)
target_include_directories(strovik_windows_headers SYSTEM INTERFACE "${STROVIK_WINDOWS_DEPS}/include")
add_library(nlohmann_json::nlohmann_json ALIAS strovik_windows_headers)
add_library(strovik_windows_fmt INTERFACE)
target_compile_definitions(strovik_windows_fmt INTERFACE FMT_HEADER_ONLY)
target_link_libraries(strovik_windows_fmt INTERFACE strovik_windows_headers)
add_library(fmt::fmt ALIAS strovik_windows_fmt)
add_library(strovik_windows_httplib INTERFACE)
target_link_libraries(strovik_windows_httplib INTERFACE strovik_windows_headers ws2_32)
add_library(PkgConfig::HTTPLIB ALIAS strovik_windows_httplib)

add_subdirectory(platform)
add_subdirectory(foundation)
add_subdirectory(tasks)
add_subdirectory(plans)
add_subdirectory(drive)
add_subdirectory(engine)
add_subdirectory(reporting)
add_subdirectory(programs/StrovikTasks)

if(STROVIK_BUILD_TESTS)
  enable_testing()
  # GoogleTest as source, built by the same compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/windows)
endif()
