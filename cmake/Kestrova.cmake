# Warnings are errors for our own code only; third-party headers come in as
# system includes so their warnings do not stop the build.
function(kestrova_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(SANITIZE)
    # GCC's flow analysis reports false "maybe uninitialized" inside the
    # standard library once sanitizer instrumentation is added.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# One static library per source folder. Sources are picked up by glob so a new
# class pair needs no list edit; CONFIGURE_DEPENDS re-globs on every build.
function(kestrova_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    kestrova_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One GoogleTest executable per test source, so a suite that does not build
# never holds back another; every test is registered with CTest.
function(kestrova_test_folder prefix dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(name ${prefix}_${stem})
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Tests that start our own programs (the helper, the updater) find them here.
    target_compile_definitions(${name} PRIVATE KESTROVA_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                               KESTROVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    kestrova_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  endforeach()
endfunction()
