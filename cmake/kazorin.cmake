# Helpers shared by every folder's CMakeLists.

# kaz_sources(<var> <folder>...)
# Every .cpp directly in the given folders, into <var>.
function(kaz_sources var)
  set(srcs)
  foreach(d ${ARGN})
    file(GLOB s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# kaz_library(<target> DIRS <folder>... [LINKS <lib>...])
# A shared library built from every .cpp directly in the given folders.
function(kaz_library name)
  cmake_parse_arguments(K "" "" "DIRS;LINKS" ${ARGN})
  kaz_sources(srcs ${K_DIRS})
  if(NOT srcs)
    message(FATAL_ERROR "kaz_library(${name}): no .cpp in ${K_DIRS}")
  endif()
  add_library(${name} SHARED ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${K_LINKS})
endfunction()

# kaz_library_sources(<target> <folder>)
# Adds every .cpp directly in <folder> to a library that kaz_library made in an earlier folder.
function(kaz_library_sources name folder)
  if(NOT TARGET ${name})
    message(FATAL_ERROR "kaz_library_sources(${name} ${folder}): no library ${name} yet (folders are added "
                        "bottom-up in the top CMakeLists.txt)")
  endif()
  kaz_sources(srcs ${folder})
  if(NOT srcs)
    message(FATAL_ERROR "kaz_library_sources(${name} ${folder}): no .cpp in ${folder}")
  endif()
  target_sources(${name} PRIVATE ${srcs})
endfunction()

# kaz_tests(<folder> LINKS <lib>... [DEEP <stem>...])
# One test program per <folder>/tests/*.cpp. A file ending in _it.cpp is labelled integration,
# _gui.cpp gui, _xvfb.cpp xvfb (run on a private Xvfb display, see tools/testkit/xvfbrun.sh),
# every other unit. Helper sources shared by the tests live in tests/support/.
# The programs named by DEEP run once more as a whole, with their scratch folders more than 200
# characters deep (test deep_<program>).
# A library in LINKS that is not defined stops the configuration: every library is built whatever the
# options (KAZORIN_BENCH and KAZORIN_FUZZ leave out only benchmarks and fuzz targets, which no test
# links), so a missing one is a folder out of order or a misspelt name, never tests to leave out.
function(kaz_tests folder)
  if(NOT KAZORIN_TESTS)
    return()
  endif()
  cmake_parse_arguments(K "" "" "LINKS;DEEP" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/tests/*.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/tests/support/*.cpp)
  foreach(l ${K_LINKS})
    if(NOT TARGET ${l})
      message(FATAL_ERROR "kaz_tests(${folder}): the library ${l} its tests link is not defined (folders are "
                          "added bottom-up in the top CMakeLists.txt)")
    endif()
  endforeach()
  if(NOT tests)
    return()
  endif()
  string(REPLACE "/" "_" prefix ${folder})
  foreach(t ${tests})
    get_filename_component(stem ${t} NAME_WE)
    set(exe test_${prefix}_${stem})
    add_executable(${exe} ${t} ${support})
    target_link_libraries(${exe} PRIVATE ${K_LINKS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${exe} PRIVATE KAZ_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/${folder}/tests"
                                              KAZ_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    set(label unit)
    set(platform offscreen)
    if(stem MATCHES "_it$")
      set(label integration)
    elseif(stem MATCHES "_gui$")
      set(label gui)
    elseif(stem MATCHES "_xvfb$")
      set(label xvfb)
      set(platform xcb)
      set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR
                            ${CMAKE_SOURCE_DIR}/tools/testkit/xvfbrun.sh)
      # Real mouse and key input through the window system.
      find_package(Qt6 REQUIRED COMPONENTS Test)
      target_link_libraries(${exe} PRIVATE Qt6::Test)
    endif()
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${label} TIMEOUT 300 SKIP_RETURN_CODE 77
                         ENVIRONMENT "QT_QPA_PLATFORM=${platform}")
    if(stem IN_LIST K_DEEP)
      add_test(NAME deep_${exe} COMMAND ${CMAKE_SOURCE_DIR}/tools/testkit/deeprun.sh $<TARGET_FILE:${exe}>)
      set_tests_properties(deep_${exe} PROPERTIES LABELS ${label} TIMEOUT 300
                           ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
  endforeach()
endfunction()
