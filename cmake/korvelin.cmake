# One static library per top folder. Sources are globbed: files under a
# `tests/` folder form the library's GoogleTest program, files under `bin/`
# are program entry points (added by the folder's own CMakeLists), and the
# rest is the library. A folder without sources yet becomes an INTERFACE
# library so that the dependency graph is already in place.

# Precompiled headers: the standard and JSON headers that nearly every source
# reads, for the libraries with enough sources to repay building one (about
# 11 s each; at -O2 -g a source compiles about 2 s faster with it). Test
# programs get none: at -O1 -g1 a source saved a tenth of a second, less than
# the header cost. Boost.Asio/Beast stay out, so that only the sources that
# include them pay for them.
set(KORVELIN_PCH_MIN_SOURCES 20)
set(KORVELIN_PCH_HEADERS
    <algorithm> <chrono> <cstddef> <cstdint> <expected> <filesystem>
    <functional> <map> <memory> <optional> <set> <string> <string_view>
    <utility> <variant> <vector> <nlohmann/json.hpp>)

# Test programs need line tables for failure backtraces, not full debug
# information and -O2: full DWARF of the test templates was about half of
# every test file's compile time. At -O1, GCC 12 reports out-of-bounds and
# overlapping copies inside libstdc++'s own string code (false alarms, fixed in
# later releases), so those three warnings are off for the tests only.
set(KORVELIN_TEST_COMPILE_OPTIONS
    $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>
    -Wno-array-bounds -Wno-stringop-overflow -Wno-restrict)

function(korvelin_library name)
  cmake_parse_arguments(ARG "" "" "LINKS;TEST_LINKS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    file(RELATIVE_PATH rel "${CMAKE_CURRENT_SOURCE_DIR}" "${src}")
    if(rel MATCHES "(^|/)tests/")
      list(APPEND test_sources "${src}")
    elseif(rel MATCHES "(^|/)bin/")
      # program entry points: the folder's CMakeLists adds them
    else()
      list(APPEND lib_sources "${src}")
    endif()
  endforeach()

  if(lib_sources)
    add_library(${name} STATIC ${lib_sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
    list(LENGTH lib_sources source_count)
    if(source_count GREATER_EQUAL KORVELIN_PCH_MIN_SOURCES)
      target_precompile_headers(${name} PRIVATE ${KORVELIN_PCH_HEADERS})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()

  if(test_sources)
    add_executable(${name}-tests ${test_sources})
    target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_TEST_LINKS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(${name}-tests PRIVATE ${KORVELIN_TEST_COMPILE_OPTIONS})
    target_compile_definitions(${name}-tests PRIVATE
        KORVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KORVELIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}-tests DISCOVERY_TIMEOUT 120
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()
