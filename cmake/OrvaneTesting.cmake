# orvane_add_test(<name> [QT] [GUI [PRIVATE_TMP]] [ISOLATED_NET] SOURCES ... LIBS ... [PROPERTIES ...])
# One GoogleTest program; its cases are discovered when CTest runs, not at build time.
# QT: the program runs its tests inside a QCoreApplication (timers, sockets, nested event loops).
# GUI: the program runs its tests inside a QApplication, with Qt Widgets and QtTest's event
#   functions, on an X server of its own (tests/support/xvfb.sh); the test's ENVIRONMENT may set
#   XVFB_WM=openbox for a window manager, or QT_QPA_PLATFORM=offscreen needs no server at all.
# PRIVATE_TMP (with GUI): the X server and the program run with a /tmp and a network of their own
#   (tests/support/isolated-net.sh), for tests that keep a file under a fixed name in /tmp.
# ISOLATED_NET: each case runs in a network namespace of its own (tests that bind the service's
#   fixed ports); such cases also share the resource lock "service_ports".
function(orvane_add_test name)
  cmake_parse_arguments(ARG "QT;GUI;PRIVATE_TMP;ISOLATED_NET" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(ARG_GUI AND ARG_ISOLATED_NET)
    message(FATAL_ERROR "orvane_add_test(${name}): GUI and ISOLATED_NET do not combine")
  endif()
  if(ARG_PRIVATE_TMP AND NOT ARG_GUI)
    message(FATAL_ERROR "orvane_add_test(${name}): PRIVATE_TMP goes with GUI")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_GUI)
    set(main orvane_gui_test_main)
  elseif(ARG_QT)
    set(main orvane_qt_test_main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock ${main} orvane_warnings)
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE ORVANE_TEST_SUPPORT_DIR="${PROJECT_SOURCE_DIR}/tests/support")
  set(props ${ARG_PROPERTIES})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
    # Set before the tests are discovered: discovery takes the emulator as it is at this call.
    set(emulator ${PROJECT_SOURCE_DIR}/tests/support/xvfb.sh)
    if(ARG_PRIVATE_TMP)
      list(PREPEND emulator ${PROJECT_SOURCE_DIR}/tests/support/isolated-net.sh)
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  if(ARG_ISOLATED_NET)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/isolated-net.sh)
    list(APPEND props RESOURCE_LOCK service_ports)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
