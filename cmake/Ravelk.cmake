# One static library per subsystem; sources are every .cpp/.h under the
# subsystem folder (new files are picked up at the next build).

# Precompiled headers, for builds without unity batches (-DRAVELK_UNITY=OFF):
# what nearly every file includes. A batch parses those headers once for all
# its files, and there a precompiled header costs more than it saves (a test
# batch took 42 s of CPU with it and 30 s without), so unity builds use none.
# Making one costs about as much as compiling several source files, so they
# are few: the
# libraries share RAVELK_PCH (standard library, QtCore, the JSON library and
# the common widgets), the test programs share RAVELK_PCH_TESTS (that set
# and GoogleTest). Each is made once, by a host target of its own
# (ravelk_pch, ravelk_test_pch) that has no compile definitions of its
# own: the compiler refuses a precompiled header made with a macro that the
# including file lacks or defines otherwise. The small platform library (QtCore only, one unity
# batch) has none.
set(RAVELK_PCH
  <QtCore/QString> <QtCore/QStringList> <QtCore/QByteArray> <QtCore/QList>
  <QtCore/QObject> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo>
  <QtCore/QDateTime> <QtCore/QRegularExpression> <QtCore/QTimer>
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <functional>
  <map> <memory> <mutex> <optional> <string> <string_view> <thread>
  <utility> <vector>
  <nlohmann/json.hpp>
  <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QLabel>
  <QtWidgets/QPushButton> <QtWidgets/QCheckBox> <QtWidgets/QComboBox>
  <QtWidgets/QLineEdit> <QtWidgets/QBoxLayout> <QtWidgets/QFormLayout>)
# Qt Test stays out: its headers read QT_TESTCASE_BUILDDIR, which Qt6::Test
# defines differently for each test folder.
set(RAVELK_PCH_TESTS ${RAVELK_PCH}
  <QtCore/QTemporaryDir> <gtest/gtest.h> <gmock/gmock.h>)

# Unity builds: each library and test program compiles its sources in
# batches of RAVELK_UNITY_BATCH_SIZE files, one compiler run per batch.
# Batched files share one translation unit, so what a file keeps to itself
# (anonymous namespaces, static functions) meets the other files of its
# batch: a helper of the same name would clash, or worse, become an
# overload that another file's call could pick. ravelk_build_speed()
# therefore never puts into one batch two files that define, at the start
# of a line, a free function, variable or type of the same name (see
# ravelk_unity_names). Any other file
# that cannot be batched (a clash the scan misses, such as a file's helper
# named like a function of a header another file of the batch includes) is
# compiled alone by one line in its folder's CMakeLists.txt:
#   set_source_files_properties(that_file.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# -DRAVELK_UNITY=OFF builds every file on its own.
option(RAVELK_UNITY "Compile the sources of each target in batches" ON)
set(RAVELK_UNITY_BATCH_SIZE 8 CACHE STRING "Files per unity batch")

# The names a source file defines at namespace level, as the project writes
# them: definitions start at the beginning of a line, member definitions
# are qualified (Class::name) and so left out.
function(ravelk_unity_names file out)
  file(STRINGS ${file} lines REGEX "^[A-Za-z_]")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(namespace|using namespace|template|return|public|private|protected|case|default)[ :<]")
      continue()
    endif()
    set(name "")
    if(line MATCHES "^(enum class|enum struct|struct|class|union|enum) +[A-Za-z_][A-Za-z0-9_]*::")
      continue()
    elseif(line MATCHES "^(enum class|enum struct|struct|class|union|enum) +([A-Za-z_][A-Za-z0-9_]*)")
      set(name ${CMAKE_MATCH_2})
    elseif(line MATCHES "^using +([A-Za-z_][A-Za-z0-9_]*) *=")
      set(name ${CMAKE_MATCH_1})
    elseif(line MATCHES "^[^(=]*[ *&>]([A-Za-z_][A-Za-z0-9_]*) *(\\(|=|\\{|\\[)")
      set(name ${CMAKE_MATCH_1})
    endif()
    if(name AND NOT name STREQUAL "main" AND NOT name STREQUAL "operator")
      list(APPEND names ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(ravelk_build_speed target)
  if(NOT RAVELK_UNITY)
    return()
  endif()
  # A class of a source file may use that file's anonymous namespace; GCC's
  # -Wsubobject-linkage takes the file for a header once it is included
  # into a batch, so the batches leave that warning out (a build with
  # RAVELK_UNITY=OFF still reports it for real headers).
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE GROUP
    UNITY_BUILD_CODE_BEFORE_INCLUDE "#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"")
  get_target_property(srcs ${target} SOURCES)
  # Each file joins the first batch that has room and defines none of its
  # names; a file whose names every open batch holds starts a new one.
  set(groups 1)
  set(names_0 "")
  set(size_0 0)
  foreach(src IN LISTS srcs)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    ravelk_unity_names(${src} names)
    set(chosen "")
    math(EXPR last "${groups} - 1")
    foreach(g RANGE 0 ${last})
      if(size_${g} GREATER_EQUAL ${RAVELK_UNITY_BATCH_SIZE})
        continue()
      endif()
      set(clash FALSE)
      foreach(name IN LISTS names)
        if(name IN_LIST names_${g})
          set(clash TRUE)
          break()
        endif()
      endforeach()
      if(NOT clash)
        set(chosen ${g})
        break()
      endif()
    endforeach()
    if(chosen STREQUAL "")
      set(chosen ${groups})
      math(EXPR groups "${groups} + 1")
      set(names_${chosen} "")
      set(size_${chosen} 0)
    endif()
    list(APPEND names_${chosen} ${names})
    math(EXPR size_${chosen} "${size_${chosen}} + 1")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target}
      PROPERTIES UNITY_GROUP ${chosen})
  endforeach()
endfunction()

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
  if(NOT name STREQUAL "platform" AND NOT RAVELK_UNITY)
    if(NOT TARGET ravelk_pch)
      add_library(ravelk_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
      target_link_libraries(ravelk_pch PRIVATE
        Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network nlohmann_json::nlohmann_json)
      target_precompile_headers(ravelk_pch PRIVATE ${RAVELK_PCH})
    endif()
    target_precompile_headers(${target} REUSE_FROM ravelk_pch)
  endif()
  ravelk_build_speed(${target})
endfunction()

# Simulators and fixtures that several test programs use: compiled once, in
# ravelk_test_fixtures, and left out of the test program of their folder.
set(RAVELK_TEST_FIXTURES
  ${CMAKE_SOURCE_DIR}/tests/rig/civ_sim.cpp
  ${CMAKE_SOURCE_DIR}/tests/links/printer_sim.cpp)

# A test executable per subsystem folder under tests/.
function(ravelk_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(REMOVE_ITEM srcs ${RAVELK_TEST_FIXTURES})
  if(NOT srcs)
    return()
  endif()
  set(target ravelk_tests_${name})
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ravelk_${name} ${ARG_LIBS}
    GTest::gmock GTest::gtest ravelk_test_main ravelk_test_fixtures Qt6::Test)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  if(TARGET ravelk_test_pch)
    target_precompile_headers(${target} REUSE_FROM ravelk_test_pch)
  endif()
  target_compile_options(${target} PRIVATE ${RAVELK_TEST_OPTIMISATION})
  ravelk_build_speed(${target})
  add_test(NAME ${name} COMMAND ${target} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;RAVELK_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};RAVELK_BINARY_DIR=${CMAKE_BINARY_DIR}"
    TIMEOUT 900)
endfunction()
