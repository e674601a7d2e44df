# The build without Qt: PelorinSend and its tests; on Windows also the platform files that need no
# Qt, compiled so that the Windows road is checked by the cross-build.

add_subdirectory(sender)

if(WIN32)
  # The Windows platform files that need no Qt; the Qt parts of the Windows build are built only on
  # a Windows machine (preset windows-msvc).
  add_library(pelorin_windows_platform STATIC
    core/RunKey_win.cpp core/RunKey_win.h
    core/KnownFolder_win.cpp core/KnownFolder_win.h
    core/ReportLineOutput_win.cpp core/ReportLineOutput.h core/Console_win.cpp core/Console.h
    intake/UdpSocket_win.cpp intake/UdpSocket.h
    app/HeadlessStop_win.cpp app/HeadlessStop.h
    ui/FirstHinstance_win.cpp ui/FirstHinstance.h)
  target_include_directories(pelorin_windows_platform PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(pelorin_windows_platform PUBLIC ws2_32)
endif()

if(PELORIN_BUILD_TESTS)
  enable_testing()
  # A cross-build finds no GoogleTest for its target: it is built from source, by default from
  # Debian's googletest package.
  set(PELORIN_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest sources to build with the project (empty: find_package)")
  if(PELORIN_GTEST_SOURCE_DIR)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${PELORIN_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  add_subdirectory(tests/sender)
  if(WIN32)
    add_subdirectory(tests/windows)
  endif()
endif()
