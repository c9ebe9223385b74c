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
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
    if(tests)
      zelvik_add_test(${target}_tests LABEL ${ARG_LABEL} SOURCES ${tests}
                      LIBS ${target} ${ARG_TEST_DEPS})
      target_include_directories(${target}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                 "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    endif()
    # tests/<label>/*.cpp: one more executable whose cases carry <label> beside the component's.
    zelvik_labelled_test_dirs("${CMAKE_CURRENT_SOURCE_DIR}/tests" dirs)
    foreach(dir ${dirs})
      file(GLOB dir_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/${dir}/*.cpp")
      string(REPLACE "-" "_" suffix "${dir}")
      zelvik_add_test(${target}_${suffix}_tests LABEL ${ARG_LABEL} LABELS ${dir} SOURCES ${dir_tests}
                      LIBS ${target} ${ARG_TEST_DEPS})
      target_include_directories(${target}_${suffix}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                 "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    endforeach()
  endif()
endfunction()

# zelvik_labelled_test_dirs(<tests dir> <out var>): the names of the subfolders holding *.cpp
# files; each names the ctest label of the tests inside it.
function(zelvik_labelled_test_dirs root out)
  set(found)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  foreach(child ${children})
    if(IS_DIRECTORY "${root}/${child}")
      file(GLOB cpps "${root}/${child}/*.cpp")
      if(cpps)
        list(APPEND found "${child}")
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# zelvik_add_test(<target> LABEL <label> [LABELS <more labels...>] SOURCES <files...> [LIBS <libs...>]
#                 [LAUNCHER <command...>] [TIMEOUT <seconds>])  LAUNCHER wraps listing and running
# (e.g. ZELVIK_XVFB); TIMEOUT is each case's limit (600 s unless given).
# A GoogleTest executable registered with CTest; its cases are listed at test time so that
# building never runs test code.
function(zelvik_add_test target)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;LABELS;LAUNCHER" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  if(ARG_LAUNCHER)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  # Listing starts the binary (and an X server for the drawing ones) when ctest starts: on a
  # loaded machine that takes well past the default 5 s, and a timed-out listing fails the run.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                       TEST_LIST ${target}_TESTS PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # Labels are set by a script run after discovery: gtest_discover_tests flattens a list given
  # in PROPERTIES, so a second label would become a property name.
  set(labels ${ARG_LABEL} ${ARG_LABELS})
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${script}"
       "if(DEFINED ${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# zelvik_conformance_data(<out var> <folder under tests/conformance>)
# The vendored third-party conformance data a test reads; a missing folder stops the configure
# step, so a suite can never pass by finding no cases.
function(zelvik_conformance_data out sub)
  set(dir "${PROJECT_SOURCE_DIR}/tests/conformance/${sub}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "Conformance data folder missing: ${dir}")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# ZELVIK_XVFB: the launcher of the tests that draw video or screens; it runs its command on an
# X server of its own (Xvfb, 1280x720x24), whose display the server picks itself.
if(ZELVIK_BUILD_TESTS AND ZELVIK_BUILD_APP)
  find_program(XVFB Xvfb REQUIRED)
  find_program(XAUTH xauth REQUIRED)
  set(ZELVIK_XVFB "${PROJECT_SOURCE_DIR}/tests/support/with-xvfb.sh")
endif()
