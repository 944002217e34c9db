# One static library per subsystem; sources are every .cpp/.h under the
# subsystem folder (new files are picked up at the next build).
set(RAVELK_QT_PCH
  <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QObject>
  <string> <vector> <map> <memory> <optional> <functional> <mutex>)

function(ravelk_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  set(target ravelk_${name})
  add_library(${target} STATIC ${srcs} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep IN LISTS ARG_DEPENDS)
    target_link_libraries(${target} PUBLIC ravelk_${dep})
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  target_precompile_headers(${target} PRIVATE ${RAVELK_QT_PCH})
endfunction()

# A test executable per subsystem folder under tests/.
function(ravelk_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    return()
  endif()
  set(target ravelk_tests_${name})
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ravelk_${name} ${ARG_LIBS}
    GTest::gmock GTest::gtest ravelk_test_main Qt6::Test)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_precompile_headers(${target} PRIVATE ${RAVELK_QT_PCH} <gtest/gtest.h>)
  add_test(NAME ${name} COMMAND ${target} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;RAVELK_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};RAVELK_BINARY_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT 900)
endfunction()
