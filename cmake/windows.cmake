# The Windows build: the render interface with both back ends and the
# Direct3D 12 tests, cross-compiled with mingw-w64 (cmake/mingw-w64.cmake)
# and run under Wine. Nothing else of the project builds for Windows here:
# there is no SDL3 for Windows, so the Vulkan back end compiles against SDL3's
# headers and no Windows program links it.

add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  -ffp-contract=off -fno-strict-aliasing)
# Static runtime libraries, so the programs start under Wine without the
# compiler's DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
find_package(Threads REQUIRED)

# The compiler's own headers come first; DirectX-Headers (newer than the
# compiler's Direct3D 12 headers), the Vulkan headers and volk are linked into
# a private folder so the host's C library headers stay out of the search.
set(DOV_WINDOWS_INCLUDE ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${DOV_WINDOWS_INCLUDE})
foreach(entry directx dxguids vulkan vk_video volk.h volk.c)
  file(CREATE_LINK /usr/include/${entry} ${DOV_WINDOWS_INCLUDE}/${entry} SYMBOLIC)
endforeach()

add_library(dov_directx INTERFACE)
target_include_directories(dov_directx SYSTEM INTERFACE ${DOV_WINDOWS_INCLUDE})
add_library(dov::directx ALIAS dov_directx)

add_library(dov_vulkan STATIC ${DOV_WINDOWS_INCLUDE}/volk.c)
target_compile_definitions(dov_vulkan PUBLIC VK_NO_PROTOTYPES VK_USE_PLATFORM_WIN32_KHR)
target_include_directories(dov_vulkan SYSTEM PUBLIC ${DOV_WINDOWS_INCLUDE} ${DOV_DEPS_PREFIX}/include)
set_target_properties(dov_vulkan PROPERTIES LINKER_LANGUAGE C)
add_library(dov::vulkan ALIAS dov_vulkan)

# SDL3's headers only: no program links SDL3 in this build.
add_library(dov_sdl3 INTERFACE)
target_include_directories(dov_sdl3 SYSTEM INTERFACE ${DOV_DEPS_PREFIX}/include)
add_library(dov::sdl3 ALIAS dov_sdl3)

# GoogleTest from Debian's sources, built with the cross compiler.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()

# One library per folder, as on the other builds.
function(dov_folder_library target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  add_library(${target} STATIC ${sources} ${ARGN})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# Every tests/*_test.cpp and tests/windows/*_test.cpp of a folder becomes one
# Windows program, run whole under Wine as one test (a Wine start per test
# case would cost more than the cases). Wine runs in its own prefix inside
# the build folder; tools/test-windows.sh prepares it before the tests run.
#   dov_folder_tests(LIBS lib...)
set(DOV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
function(dov_folder_tests)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/windows/*_test.cpp)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  foreach(test_source ${tests})
    get_filename_component(name ${test_source} NAME_WE)
    set(target ${folder}_${name})
    add_executable(${target} ${test_source})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    # Wine's helper processes outlive a program and keep its output open, so
    # the program writes to a file that is shown once it has ended.
    add_test(NAME windows_${target} COMMAND sh -c
      "wine \"$1\" >\"$1.log\" 2>&1; status=$?; cat \"$1.log\"; exit $status" sh $<TARGET_FILE:${target}>)
    set_tests_properties(windows_${target} PROPERTIES LABELS "windows;${folder}" TIMEOUT 300
      ENVIRONMENT "WINEPREFIX=${DOV_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  endforeach()
endfunction()

add_subdirectory(facet)
