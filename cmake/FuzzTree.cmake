# What the fuzz tree leaves uninstrumented, and why. The fuzz targets explore
# the parsers (model files, tokenizer, task graph, tool calls, stream decoders,
# artifacts, web archives, text), which keep AddressSanitizer, undefined
# behaviour checks and coverage. The code below is linked into some target but
# never run by one, and instrumenting it took a third of the tree's compile time.

# The engine's arithmetic kernels only run on tensor data, and no fuzz target
# hands the engine a tensor (the model fuzzer stops at the header). The
# undefined behaviour checks multiply the compile time of their vector
# intrinsics several times over, and coverage of code that never runs guides
# nothing. AddressSanitizer stays, by range for the kernel builds (see
# engine/CMakeLists.txt): a kernel called on a buffer too short for the call
# is still caught if a target ever reached one. A fuzz target that feeds
# tensors must take these files off this list.
vivirov_glob(fuzz_kernel_sources
  ${PROJECT_SOURCE_DIR}/engine/vm_cabi_v2/kernels/*.cpp
  ${PROJECT_SOURCE_DIR}/engine/*_avx2.cpp
  ${PROJECT_SOURCE_DIR}/engine/*_avx512.cpp)
set_property(SOURCE ${fuzz_kernel_sources} TARGET_DIRECTORY vivirov_engine
  APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=undefined,fuzzer-no-link)

# The tree-sitter grammars are generated tables, linked only through the code
# verifier, which no target runs (the transaction fuzzer scripts its verdicts),
# and the tree-sitter runtime that reads them is the system's uninstrumented
# library.
target_compile_options(vivirov_ts_grammars PRIVATE -fno-sanitize=all)
