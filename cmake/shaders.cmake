# HLSL shaders compiled to SPIR-V at build time with glslangValidator.
include_guard(GLOBAL)

find_program(DOV_GLSLANG_VALIDATOR glslangValidator REQUIRED)

# dov_hlsl_shader(<out-var> SOURCE <file.hlsl> STAGE <vert|geom|frag|comp> ENTRY <function>
#                 NAME <symbol> OUTPUT_DIR <dir>)
# Writes <dir>/<symbol>.h, which defines `const uint32_t <symbol>[]` holding
# the SPIR-V words, and stores that header's path in <out-var>.
function(dov_hlsl_shader out_var)
  cmake_parse_arguments(S "" "SOURCE;STAGE;ENTRY;NAME;OUTPUT_DIR" "" ${ARGN})
  foreach(arg SOURCE STAGE ENTRY NAME OUTPUT_DIR)
    if(NOT S_${arg})
      message(FATAL_ERROR "dov_hlsl_shader: ${arg} is missing")
    endif()
  endforeach()
  get_filename_component(source ${S_SOURCE} ABSOLUTE)
  set(header ${S_OUTPUT_DIR}/${S_NAME}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${S_OUTPUT_DIR}
    COMMAND ${DOV_GLSLANG_VALIDATOR} -D -V -S ${S_STAGE} -e ${S_ENTRY} --vn ${S_NAME} -o ${header} ${source}
    DEPENDS ${source}
    COMMENT "Compiling HLSL ${S_NAME}"
    VERBATIM)
  set(${out_var} ${header} PARENT_SCOPE)
endfunction()

# dov_hlsl_shader_folder(<target> <folder> <output-dir>)
# Compiles every <name>.<stage>.hlsl of a folder (entry function `main`) into
# the header <name>_<stage>.h, and makes <target> build them all.
function(dov_hlsl_shader_folder target folder output_dir)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.hlsl)
  set(headers)
  foreach(source ${sources})
    get_filename_component(file ${source} NAME)
    if(NOT file MATCHES "^([A-Za-z0-9_]+)\\.(vert|geom|frag|comp)\\.hlsl$")
      message(FATAL_ERROR "shader ${file} is not named <name>.<vert|geom|frag|comp>.hlsl")
    endif()
    dov_hlsl_shader(header SOURCE ${source} STAGE ${CMAKE_MATCH_2} ENTRY main
                    NAME ${CMAKE_MATCH_1}_${CMAKE_MATCH_2} OUTPUT_DIR ${output_dir})
    list(APPEND headers ${header})
  endforeach()
  add_custom_target(${target} DEPENDS ${headers})
endfunction()
