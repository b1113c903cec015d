# Build rules shared by every folder.

# The game's function pointers are 32-bit words, so every program is a non-PIE
# image linked low; floating point stays exactly as the game computes it.
add_compile_options(
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  -ffp-contract=off -fno-strict-aliasing
  $<$<COMPILE_LANGUAGE:C,CXX>:-fno-pie>)
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
add_link_options(-no-pie)

find_package(Threads REQUIRED)

# Placement of a program that installs guest memory: text from 0x10000000, the
# image end asserted below the guest stack window, and one reserved page at
# 0xC0000000 so the kernel's randomised brk start lands above every window.
function(dov_guest_program target)
  target_link_options(${target} PRIVATE
    -Wl,-Ttext-segment=0x10000000
    -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/guest_layout.ld)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/guest_layout.ld)
endfunction()

# One library per folder: every .cpp/.c/.S directly in the folder.
function(dov_folder_library target)
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  # A folder's *_main.cpp holds a program entry and stays out of its library.
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  add_library(${target} STATIC ${sources} ${ARGN})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Every tests/*_test.cpp of a folder becomes one test program; each test case
# runs in its own process, since guest memory and read-once switches are
# process-wide. Files in tests/support/ are shared by the folder's tests.
# A test program is named <folder>_<file>; in a sub-folder with PREFIX p it is
# p_<file> instead, labelled "p/<folder>" (ctest -L takes a pattern, so -L p
# still selects the whole folder). INCLUDES adds test-only include folders.
#   dov_folder_tests(LIBS lib... [GUEST] [PREFIX p] [LABELS l...] [ENV K=V...] [INCLUDES dir...])
function(dov_folder_tests)
  cmake_parse_arguments(T "GUEST" "PREFIX" "LIBS;LABELS;ENV;INCLUDES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.S)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(label ${folder})
  if(T_PREFIX)
    set(label ${T_PREFIX}/${folder})
    set(folder ${T_PREFIX})
  endif()
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    set(target ${folder}_${name})
    add_executable(${target} ${test_source} ${support})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${T_INCLUDES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE DOV_BUILD_DIR="${CMAKE_BINARY_DIR}" DOV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(T_GUEST)
      dov_guest_program(${target})
    endif()
    # The environment is given through the test's launcher: a list-valued
    # test property keeps only its first item on its way through test
    # discovery, so a second variable would be lost without a word.
    if(T_ENV)
      set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${T_ENV})
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${label};${T_LABELS}" TIMEOUT 300)
  endforeach()
endfunction()

include(GoogleTest)

# A folder's tests once more against a copy of its library built under
# AddressSanitizer, so that a read or write through a dangling or stray
# pointer in the library fails the test. Only the library's own sources are
# instrumented (the libraries below it are linked as they are, and the test
# sources compile as in the plain build), which keeps the extra build small.
# The tests are named asan.<test> and labelled <folder>; programs
# that install guest memory at fixed addresses cannot run under ASan. SOURCES
# are compiled into every program, LIBS linked after the library's copy;
# EXCLUDE names tests (file names without .cpp) that get no copy.
#   dov_asan_tests(LIBRARY lib [EXCLUDE test...] [LIBS lib...] [SOURCES file...] [INCLUDES dir...] [ENV K=V...])
function(dov_asan_tests)
  cmake_parse_arguments(A "" "LIBRARY" "EXCLUDE;LIBS;SOURCES;INCLUDES;ENV" ${ARGN})
  get_target_property(sources ${A_LIBRARY} SOURCES)
  get_target_property(links ${A_LIBRARY} LINK_LIBRARIES)
  set(library ${A_LIBRARY}_asan)
  add_library(${library} STATIC ${sources})
  target_include_directories(${library} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${library} PUBLIC ${links})
  target_compile_options(${library} PRIVATE -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(${library} INTERFACE -fsanitize=address)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    if(name IN_LIST A_EXCLUDE)
      continue()
    endif()
    set(target ${folder}_${name}_asan)
    add_executable(${target} ${test_source} ${support} ${A_SOURCES})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${A_INCLUDES})
    target_link_libraries(${target} PRIVATE ${library} ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                          Threads::Threads)
    target_compile_definitions(${target} PRIVATE DOV_BUILD_DIR="${CMAKE_BINARY_DIR}" DOV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # Leaks are not looked for: the window system and the Vulkan driver keep
    # allocations of their own until the process ends.
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${A_ENV}
                 ASAN_OPTIONS=detect_leaks=0:halt_on_error=1)
    gtest_discover_tests(${target}
      TEST_PREFIX asan.
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${folder} TIMEOUT 300)
  endforeach()
endfunction()
