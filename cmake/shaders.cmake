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

# dov_glsl_raytracing_shader(<out-var> SOURCE <file.glsl> STAGE <rgen|rmiss|rchit|rahit|rint|rcall>
#                            NAME <symbol> OUTPUT_DIR <dir>)
# Ray-tracing stages, which glslang's HLSL front end does not take, come from
# GLSL (entry `main`, SPIR-V 1.4 as Vulkan 1.2 gives it). Output as above.
function(dov_glsl_raytracing_shader out_var)
  cmake_parse_arguments(S "" "SOURCE;STAGE;NAME;OUTPUT_DIR" "" ${ARGN})
  foreach(arg SOURCE STAGE NAME OUTPUT_DIR)
    if(NOT S_${arg})
      message(FATAL_ERROR "dov_glsl_raytracing_shader: ${arg} is missing")
    endif()
  endforeach()
  get_filename_component(source ${S_SOURCE} ABSOLUTE)
  set(header ${S_OUTPUT_DIR}/${S_NAME}.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${S_OUTPUT_DIR}
    COMMAND ${DOV_GLSLANG_VALIDATOR} -V --target-env vulkan1.2 -S ${S_STAGE} --vn ${S_NAME} -o ${header} ${source}
    DEPENDS ${source}
    COMMENT "Compiling GLSL ${S_NAME}"
    VERBATIM)
  set(${out_var} ${header} PARENT_SCOPE)
endfunction()

# dov_hlsl_shader_folder(<target> <folder> <output-dir>)
# Compiles every <name>.<stage>.hlsl of a folder (entry function `main`) and
# every ray-tracing <name>.<stage>.glsl into the header <name>_<stage>.h, and
# makes <target> build them all.
function(dov_hlsl_shader_folder target folder output_dir)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.hlsl ${folder}/*.glsl)
  set(headers)
  foreach(source ${sources})
    get_filename_component(file ${source} NAME)
    if(file MATCHES "^([A-Za-z0-9_]+)\\.(vert|geom|frag|comp)\\.hlsl$")
      dov_hlsl_shader(header SOURCE ${source} STAGE ${CMAKE_MATCH_2} ENTRY main
                      NAME ${CMAKE_MATCH_1}_${CMAKE_MATCH_2} OUTPUT_DIR ${output_dir})
    elseif(file MATCHES "^([A-Za-z0-9_]+)\\.(rgen|rmiss|rchit|rahit|rint|rcall)\\.glsl$")
      dov_glsl_raytracing_shader(header SOURCE ${source} STAGE ${CMAKE_MATCH_2}
                                 NAME ${CMAKE_MATCH_1}_${CMAKE_MATCH_2} OUTPUT_DIR ${output_dir})
    else()
      message(FATAL_ERROR "shader ${file} is not named <name>.<vert|geom|frag|comp>.hlsl "
                          "or <name>.<rgen|rmiss|rchit|rahit|rint|rcall>.glsl")
    endif()
    list(APPEND headers ${header})
  endforeach()
  add_custom_target(${target} DEPENDS ${headers})
endfunction()
