# Helpers shared by every component's CMakeLists.txt.

# zelvik_add_component(<target> LABEL <ctest label> [DEPS <libs...>] [PRIVATE_DEPS <libs...>]
#                      [TEST_DEPS <libs...>])
# A static library from src/**/*.cpp with public headers in include/, and, when tests/ holds
# *.cpp files, one GoogleTest executable whose cases carry the component's ctest label.
# Engine components register themselves so that the shared engine library links them all.
function(zelvik_add_component target)
  cmake_parse_arguments(ARG "ENGINE" "LABEL" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp"
       "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                             PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_ENGINE)
    set_property(GLOBAL APPEND PROPERTY ZELVIK_ENGINE_COMPONENTS ${target})
  endif()
  if(ZELVIK_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(tests)
      zelvik_add_test(${target}_tests LABEL ${ARG_LABEL} SOURCES ${tests}
                      LIBS ${target} ${ARG_TEST_DEPS})
      target_include_directories(${target}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
    endif()
  endif()
endfunction()

# zelvik_add_test(<target> LABEL <label> SOURCES <files...> [LIBS <libs...>])
# A GoogleTest executable registered with CTest; its cases are listed at test time so that
# building never runs test code.
function(zelvik_add_test target)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 600)
endfunction()
