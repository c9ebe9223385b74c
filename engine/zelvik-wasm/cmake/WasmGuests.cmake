# zelvik_wasm_guests(<target> OUTPUT_DIR <dir> SOURCES <files...> [INCLUDE_DIRS <dirs...>]
#                    [DEPENDS <headers...>])
# Builds guest modules at build time: C files with clang-14 for wasm32 (no libc) linked by
# wasm-ld, WAT files with wabt's wat2wasm. Each source becomes <dir>/<name>.wasm. C guests
# include the shared "guest.h" from tests/support/guests.
function(zelvik_wasm_guests target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;INCLUDE_DIRS;DEPENDS" ${ARGN})
  set(support_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../../tests/support/guests")
  cmake_path(NORMAL_PATH support_dir)
  list(APPEND ARG_INCLUDE_DIRS "${support_dir}")
  list(APPEND ARG_DEPENDS "${support_dir}/guest.h")
  set(includes)
  foreach(dir ${ARG_INCLUDE_DIRS})
    list(APPEND includes "-I${dir}")
  endforeach()
  find_program(ZELVIK_CLANG14 clang-14 REQUIRED)
  find_program(ZELVIK_WASM_LD NAMES wasm-ld-14 wasm-ld REQUIRED)
  find_program(ZELVIK_WAT2WASM wat2wasm REQUIRED)
  set(outputs)
  foreach(src ${ARG_SOURCES})
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(name "${src}" NAME_WE)
    get_filename_component(ext "${src}" LAST_EXT)
    set(out "${ARG_OUTPUT_DIR}/${name}.wasm")
    if(ext STREQUAL ".c")
      set(obj "${ARG_OUTPUT_DIR}/${name}.o")
      add_custom_command(OUTPUT "${out}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${ARG_OUTPUT_DIR}"
        COMMAND "${ZELVIK_CLANG14}" --target=wasm32 -nostdlib -ffreestanding -O2 -mbulk-memory
                -Wall ${includes} -c "${abs}" -o "${obj}"
        COMMAND "${ZELVIK_WASM_LD}" --no-entry -o "${out}" "${obj}"
        DEPENDS "${abs}" ${ARG_DEPENDS}
        COMMENT "Building guest ${name}.wasm" VERBATIM)
    else()
      add_custom_command(OUTPUT "${out}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${ARG_OUTPUT_DIR}"
        COMMAND "${ZELVIK_WAT2WASM}" "${abs}" -o "${out}"
        DEPENDS "${abs}"
        COMMENT "Building guest ${name}.wasm" VERBATIM)
    endif()
    list(APPEND outputs "${out}")
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
