# Under ctest every program a suite runs must be installed (tests/common/required_tool.h): ctest
# reads this file before it starts a test, and every test inherits the variable it sets.
file(WRITE ${CMAKE_BINARY_DIR}/require_tools.cmake "set(ENV{FERRYBOX_REQUIRE_TOOLS} 1)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/require_tools.cmake)

# ferrybox_add_test(tst_name [SOURCES extra.cpp...] [LIBS libs...] [LABELS labels...])
# Builds tst_name.cpp of the calling folder into a Qt Test executable registered with CTest.
function(ferrybox_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${name}.cpp ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ferrybox_core ferrybox_test_support ferrybox_warnings Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    FERRYBOX_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
    FERRYBOX_BIN_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
