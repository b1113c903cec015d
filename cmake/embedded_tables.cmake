# dovrun's built-in game-image tables (library dov_embedded), generated at build
# time by dov-tablegen (tools/).
#
#   PC_PORT_EMBED_ELF          big-endian game-image ELF; empty: a build without tables
#   PC_PORT_EMBED_ROM_OFFSETS  where the retail ROM keeps each code and data section
#                              (NAME=OFFSET list); the ELF does not say
#   PC_PORT_EMBED_WIDTHS       optional file of NAME=WIDTH lines: element widths of data
#                              objects that their alignment does not tell (doubles,
#                              byte strings)
#
# A test program that needs tables links its own tables source in place of
# dov_embedded, or uses dov_embedded_tables() below.

set(PC_PORT_EMBED_ELF "" CACHE FILEPATH "big-endian game-image ELF to generate the built-in tables from")
set(PC_PORT_EMBED_ROM_OFFSETS ".main.text=0x1000;.main.data=0x45800;.ovl.text=0x4DC30;.ovl.data=0x1025E0"
    CACHE STRING "ROM offset of each code and data section of the game image (NAME=OFFSET;...)")
set(PC_PORT_EMBED_WIDTHS "" CACHE FILEPATH "optional NAME=WIDTH hints for the typed layout")

# dov_embedded_tables(OUTPUT tables.cpp [ELF game.elf OFFSETS NAME=OFFSET... [WIDTHS hints]])
# Adds the build step writing a tables source; without ELF the tables are empty.
function(dov_embedded_tables)
  cmake_parse_arguments(E "" "OUTPUT;ELF;WIDTHS" "OFFSETS" ${ARGN})
  if(E_ELF)
    set(args --elf ${E_ELF})
    foreach(offset ${E_OFFSETS})
      list(APPEND args --map ${offset})
    endforeach()
    set(depends ${E_ELF})
    if(E_WIDTHS)
      list(APPEND args --widths ${E_WIDTHS})
      list(APPEND depends ${E_WIDTHS})
    endif()
  else()
    set(args --empty)
  endif()
  add_custom_command(OUTPUT ${E_OUTPUT}
    COMMAND dov-tablegen ${args} --out ${E_OUTPUT}
    DEPENDS dov-tablegen ${depends}
    COMMENT "Generating built-in game-image tables ${E_OUTPUT}"
    VERBATIM)
endfunction()

set(DOV_EMBEDDED_TABLES_CPP ${CMAKE_BINARY_DIR}/generated/pc_embedded_tables.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
if(PC_PORT_EMBED_ELF)
  dov_embedded_tables(OUTPUT ${DOV_EMBEDDED_TABLES_CPP} ELF ${PC_PORT_EMBED_ELF}
    OFFSETS ${PC_PORT_EMBED_ROM_OFFSETS} WIDTHS ${PC_PORT_EMBED_WIDTHS})
else()
  dov_embedded_tables(OUTPUT ${DOV_EMBEDDED_TABLES_CPP})
endif()
add_library(dov_embedded STATIC ${DOV_EMBEDDED_TABLES_CPP})
target_include_directories(dov_embedded PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../runtime/loader)
