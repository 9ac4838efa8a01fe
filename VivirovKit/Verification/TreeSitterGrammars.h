/*
 * Declares, with C linkage, the entry points of the tree-sitter grammars; each returns the
 * TSLanguage a parser is set to in order to read that language.
 */
#pragma once
// Entry points of the grammars compiled into the kit (see build.cmake).
#include <tree_sitter/api.h>

extern "C" {
const TSLanguage* tree_sitter_c(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_cpp(void);
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_go(void);
const TSLanguage* tree_sitter_bash(void);
const TSLanguage* tree_sitter_typescript(void);
// TypeScript and TSX are two separate grammars.
const TSLanguage* tree_sitter_tsx(void);
const TSLanguage* tree_sitter_css(void);
const TSLanguage* tree_sitter_html(void);
const TSLanguage* tree_sitter_java(void);
const TSLanguage* tree_sitter_yaml(void);
const TSLanguage* tree_sitter_toml(void);
}
