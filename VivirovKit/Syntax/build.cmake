# The grammars' own highlight queries, compiled into the kit so the editor
# needs no files beside the executable. The texts come from the pinned npm
# packages in third_party/npm (see Verification/build.cmake for the parsers).
set(VIVIROV_SYNTAX_QUERIES
  tree-sitter-c/queries/highlights.scm
  tree-sitter-cpp/queries/highlights.scm
  tree-sitter-javascript/queries/highlights.scm
  tree-sitter-javascript/queries/highlights-jsx.scm
  tree-sitter-typescript/queries/highlights.scm
  tree-sitter-python/queries/highlights.scm
  tree-sitter-rust/queries/highlights.scm
  tree-sitter-go/queries/highlights.scm
  tree-sitter-bash/queries/highlights.scm
  tree-sitter-css/queries/highlights.scm
  tree-sitter-html/queries/highlights.scm
  tree-sitter-java/queries/highlights.scm
  @tree-sitter-grammars/tree-sitter-yaml/queries/highlights.scm
  @tree-sitter-grammars/tree-sitter-toml/queries/highlights.scm)
set(syntax_cases "")
foreach(query ${VIVIROV_SYNTAX_QUERIES})
  set(query_file ${PROJECT_SOURCE_DIR}/third_party/npm/${query})
  if(NOT EXISTS ${query_file})
    message(FATAL_ERROR "${query_file} is missing. Run scripts/bootstrap (or scripts/fetch-npm-deps) first.")
  endif()
  file(READ ${query_file} query_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${query_file})
  string(APPEND syntax_cases "    if (key == \"${query}\") return R\"vivirov_query(${query_text})vivirov_query\";\n")
endforeach()
set(syntax_source "// Generated from VivirovKit/Syntax/build.cmake.
#include \"VivirovKit/Syntax/SyntaxQueryTexts.h\"

namespace vivirov::SyntaxQueryTexts {

std::string_view text(std::string_view key) {
${syntax_cases}    return {};
}

} // namespace vivirov::SyntaxQueryTexts
")
# Written only when it changes, so a new configure rebuilds nothing.
set(syntax_out ${CMAKE_CURRENT_BINARY_DIR}/SyntaxQueryTexts.cpp)
set(syntax_old "")
if(EXISTS ${syntax_out})
  file(READ ${syntax_out} syntax_old)
endif()
if(NOT syntax_old STREQUAL syntax_source)
  file(WRITE ${syntax_out} "${syntax_source}")
endif()
target_sources(VivirovKit PRIVATE ${syntax_out})
