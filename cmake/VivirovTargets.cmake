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

# Compiles a target's sources in batches of a few files each. Most of an app
# file's compile time goes to parsing the same Qt and app headers, which a batch
# parses once. Files with flags of their own are compiled alone by CMake; so are
# files that include a C library whose macros (X11's `Status`, Qt's `signals`
# against GLib's) would leak into the files batched after them.
function(vivirov_compile_in_batches target)
  if(NOT VIVIROV_BATCH_BUILD)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    if(src MATCHES "\\.cpp$" AND EXISTS ${src})
      file(STRINGS ${src} c_includes REGEX "^#include <(X11|gio|glib|libsecret|atspi|pocketsphinx|xcb)/")
      if(c_includes)
        set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()
