# orvane_add_test(<name> [QT] [GUI] [ISOLATED_NET] [OWN_TMP] SOURCES ... LIBS ... [PROPERTIES ...])
# One GoogleTest program; its cases are discovered when CTest runs, not at build time. Its main
# (tests/support/*TestMain.cpp) runs the tests on the machine as tests/support/TestMachine.h sets
# it, whatever this machine's accounts, sessions and installed service, and runs the program's
# child tasks (tests/support/ChildTask.h).
# QT: the program runs its tests inside a QCoreApplication (timers, sockets, nested event loops).
# GUI: the program runs its tests inside a QApplication, with Qt Widgets and QtTest's event
#   functions, on an X server of its own (tests/support/xvfb.sh); the test's ENVIRONMENT may set
#   XVFB_WM=openbox for a window manager, or QT_QPA_PLATFORM=offscreen (or minimal) needs no server
#   at all.
# ISOLATED_NET: each case runs in a network namespace of its own (tests that bind the service's
#   fixed ports); such cases also share the resource lock "service_ports".
# OWN_TMP: each case runs with a /tmp (and a network) of its own (tests that keep a file under a
#   fixed name there, which a test of another checkout running at the same time would share).
# The wrappers are fixed here, before the cases are discovered: the discovered cases keep the
# wrappers the program had at that point.
function(orvane_add_test name)
  cmake_parse_arguments(ARG "QT;GUI;ISOLATED_NET;OWN_TMP" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    set(main orvane_gui_test_main)
  elseif(ARG_QT)
    set(main orvane_qt_test_main)
  else()
    set(main orvane_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock ${main} orvane_warnings)
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE ORVANE_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  set(props ${ARG_PROPERTIES})
  set(wrappers)
  if(ARG_ISOLATED_NET OR ARG_OWN_TMP)
    list(APPEND wrappers ${PROJECT_SOURCE_DIR}/tests/support/isolated-net.sh)
  endif()
  if(ARG_ISOLATED_NET)
    list(APPEND props RESOURCE_LOCK service_ports)
  endif()
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
    list(APPEND wrappers ${PROJECT_SOURCE_DIR}/tests/support/xvfb.sh)
  endif()
  if(wrappers)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${wrappers}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
