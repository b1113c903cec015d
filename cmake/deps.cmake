# Imported targets for the dependencies, one name each:
#   dov::sdl3  dov::imgui  dov::vulkan (headers, volk, VMA)  dov::json  dov::xxhash  dov::zstd  dov::zlib  dov::stb
find_package(SDL3 3.2 REQUIRED CONFIG)
find_package(Vulkan REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

add_library(dov_sdl3 INTERFACE)
target_link_libraries(dov_sdl3 INTERFACE SDL3::SDL3)
add_library(dov::sdl3 ALIAS dov_sdl3)

# volk loads the Vulkan loader at run time; nothing links libvulkan directly.
add_library(dov_vulkan STATIC /usr/include/volk.c)
target_compile_definitions(dov_vulkan PUBLIC VK_NO_PROTOTYPES)
target_include_directories(dov_vulkan SYSTEM PUBLIC ${Vulkan_INCLUDE_DIRS} ${DOV_DEPS_PREFIX}/include)
target_link_libraries(dov_vulkan PUBLIC ${CMAKE_DL_LIBS})
set_target_properties(dov_vulkan PROPERTIES LINKER_LANGUAGE C)
add_library(dov::vulkan ALIAS dov_vulkan)

set(DOV_IMGUI_DIR ${DOV_DEPS_PREFIX}/src/imgui)
add_library(dov_imgui STATIC
  ${DOV_IMGUI_DIR}/imgui.cpp ${DOV_IMGUI_DIR}/imgui_draw.cpp ${DOV_IMGUI_DIR}/imgui_tables.cpp
  ${DOV_IMGUI_DIR}/imgui_widgets.cpp ${DOV_IMGUI_DIR}/imgui_demo.cpp
  ${DOV_IMGUI_DIR}/backends/imgui_impl_sdl3.cpp ${DOV_IMGUI_DIR}/backends/imgui_impl_sdlrenderer3.cpp
  ${DOV_IMGUI_DIR}/backends/imgui_impl_vulkan.cpp)
target_include_directories(dov_imgui SYSTEM PUBLIC ${DOV_IMGUI_DIR} ${DOV_IMGUI_DIR}/backends)
target_compile_definitions(dov_imgui PUBLIC IMGUI_IMPL_VULKAN_USE_VOLK)
target_compile_options(dov_imgui PRIVATE -w)
target_link_libraries(dov_imgui PUBLIC dov::sdl3 dov::vulkan)
add_library(dov::imgui ALIAS dov_imgui)

add_library(dov::json ALIAS nlohmann_json::nlohmann_json)
add_library(dov::xxhash ALIAS PkgConfig::XXHASH)
add_library(dov::zstd ALIAS PkgConfig::ZSTD)
add_library(dov::zlib ALIAS ZLIB::ZLIB)
add_library(dov_stb INTERFACE)
target_include_directories(dov_stb SYSTEM INTERFACE /usr/include/stb)
add_library(dov::stb ALIAS dov_stb)
