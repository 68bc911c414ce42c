# orvane_add_test(<name> [QT] [ISOLATED_NET] SOURCES ... LIBS ... [PROPERTIES ...])
# One GoogleTest program; its cases are discovered when CTest runs, not at build time.
# QT: the program runs its tests inside a QCoreApplication (timers, sockets, nested event loops).
# ISOLATED_NET: each case runs in a network namespace of its own (tests that bind the service's
#   fixed ports); such cases also share the resource lock "service_ports".
function(orvane_add_test name)
  cmake_parse_arguments(ARG "QT;ISOLATED_NET" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT)
    set(main orvane_qt_test_main)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock ${main} orvane_warnings)
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/tests/support/QtPrinters.h)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set(props ${ARG_PROPERTIES})
  if(ARG_ISOLATED_NET)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/isolated-net.sh)
    list(APPEND props RESOURCE_LOCK service_ports)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
