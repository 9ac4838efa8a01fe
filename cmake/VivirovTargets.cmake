# Every target collects its sources by folder, so adding a file to an area
# needs no edit here.
function(vivirov_glob out)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${ARGN})
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Writes a Qt resource file listing FILES, each "alias=path", under PREFIX,
# failing the configure with HINT when a path is missing.
function(vivirov_write_qrc out prefix hint)
  set(qrc "<RCC><qresource prefix=\"${prefix}\">\n")
  foreach(entry ${ARGN})
    string(REGEX MATCH "^([^=]+)=(.+)$" _ "${entry}")
    if(NOT EXISTS ${CMAKE_MATCH_2})
      message(FATAL_ERROR "${CMAKE_MATCH_2} is missing. ${hint}")
    endif()
    string(APPEND qrc "  <file alias=\"${CMAKE_MATCH_1}\">${CMAKE_MATCH_2}</file>\n")
  endforeach()
  string(APPEND qrc "</qresource></RCC>\n")
  file(CONFIGURE OUTPUT ${out} CONTENT "${qrc}")
endfunction()

# Compiles a target's sources in batches of eight files each. Most of an app
# file's compile time goes to parsing the same Qt and app headers, which a batch
# parses once. Each batch is a generated source that includes its files by their
# path in the project, so the compiler cache serves a batch to any checkout on
# the machine (CMake's own unity files name absolute paths). Compiled alone:
# files with flags of their own, files that moc must see, and files that include
# a C library whose macros (X11's `Status`, GLib's `signals` member against Qt's
# macro) would leak into the files batched after them.
function(vivirov_compile_in_batches target)
  if(VIVIROV_BATCH_BUILD)
    # Once the directory has set its per-file properties.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vivirov_write_batches [[${target}]])")
  endif()
endfunction()

function(vivirov_batchable out src)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT src MATCHES "\\.cpp$" OR NOT IS_ABSOLUTE "${src}" OR NOT EXISTS "${src}")
    return()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
  if(rel MATCHES "^\\.\\.")
    return()
  endif()
  foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(value ${src} ${prop})
    if(value)
      return()
    endif()
  endforeach()
  file(STRINGS ${src} alone REGEX "^#include <(X11|gio|glib|libsecret|atspi|pocketsphinx|xcb)/|Q_OBJECT|\\.moc\"")
  if(NOT alone)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Writes the batch gathered in `text` (a macro: it works on the caller's
# variables). Written only when it changes, so a reconfigure rebuilds nothing.
macro(vivirov_flush_batch)
  file(CONFIGURE OUTPUT ${dir}/batch_${index}.cpp CONTENT "// Generated: one batch of ${target}'s sources.\n${text}")
  target_sources(${target} PRIVATE ${dir}/batch_${index}.cpp)
  math(EXPR index "${index} + 1")
  set(text "")
  set(count 0)
endmacro()

function(vivirov_write_batches target)
  get_target_property(sources ${target} SOURCES)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches)
  set(text "")
  set(count 0)
  set(index 0)
  set(folder "")
  foreach(src ${sources} "")
    if(src)
      vivirov_batchable(batchable ${src})
      if(NOT batchable)
        continue()
      endif()
      # A batch keeps to one folder, so a file added to one folder regroups
      # only that folder's files: file-local names of far-apart files never
      # meet because somebody added a file elsewhere.
      get_filename_component(src_folder ${src} DIRECTORY)
      if(count GREATER 0 AND NOT src_folder STREQUAL folder)
        vivirov_flush_batch()
      endif()
      set(folder ${src_folder})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      string(APPEND text "#include \"${rel}\"\n")
      set_source_files_properties(${src} PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR count "${count} + 1")
    endif()
    if(count EQUAL 8 OR (NOT src AND count GREATER 0))
      vivirov_flush_batch()
    endif()
  endforeach()
  # A test fixture in an anonymous namespace is fine in its own file; gcc warns
  # about it once the file is included in a batch.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# Runs a Qt target's moc without the system's include paths (see
# cmake/moc-without-system-headers.in): the same code in a third of the time.
function(vivirov_moc_without_system_headers target)
  set(wrapper ${CMAKE_BINARY_DIR}/moc-without-system-headers)
  get_target_property(QT_MOC Qt6::moc IMPORTED_LOCATION)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-without-system-headers.in ${wrapper} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set_target_properties(${target} PROPERTIES AUTOMOC_EXECUTABLE ${wrapper})
endfunction()
