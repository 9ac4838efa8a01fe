# Precompiled headers. A file of the app spends a third to a half of its
# compile time parsing the standard library, Qt, JSON and gtest before its own
# first line; each target (or each group of test programs) parses them once.
option(VIVIROV_PRECOMPILE "precompile the headers most files include" ON)

set(VIVIROV_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <stdexcept>
  <stop_token> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(VIVIROV_PCH_KIT ${VIVIROV_PCH_STD} <nlohmann/json.hpp>)
set(VIVIROV_PCH_QT_CORE ${VIVIROV_PCH_KIT}
  <QByteArray> <QColor> <QCoreApplication> <QDir> <QFile> <QImage> <QObject> <QPointer> <QSettings> <QString>
  <QStringList> <QTimer> <QVariant>)
set(VIVIROV_PCH_QT_WIDGETS ${VIVIROV_PCH_QT_CORE}
  <QAbstractButton> <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPlainTextEdit> <QPushButton>
  <QScrollArea> <QScrollBar> <QTextDocument> <QToolButton> <QVBoxLayout> <QWidget>)
set(VIVIROV_PCH_TEST_KIT ${VIVIROV_PCH_KIT} <gtest/gtest.h>)
set(VIVIROV_PCH_TEST_CORE ${VIVIROV_PCH_QT_CORE} <gtest/gtest.h> <QSignalSpy> <QTest>)
set(VIVIROV_PCH_TEST_WIDGETS ${VIVIROV_PCH_QT_WIDGETS} <gtest/gtest.h> <QSignalSpy> <QTest>)

# The fuzz tree is left out: clang refuses a precompiled header built with
# other sanitizer flags than a file's own, and its files differ in that.
function(vivirov_precompile_enabled out)
  if(VIVIROV_PRECOMPILE AND NOT VIVIROV_FUZZ)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Gives `target` the C++ headers of the list named by `set` (e.g. VIVIROV_PCH_QT_CORE).
function(vivirov_precompile target set)
  vivirov_precompile_enabled(enabled)
  if(NOT enabled)
    return()
  endif()
  set(headers "")
  foreach(header ${${set}})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  vivirov_defer_pch_exclusions(${target})
endfunction()

# Test programs of one kind (kit, core or widgets) share one precompiled
# header, made by a program of its own that links what they link and defines
# nothing else: gcc refuses a header made with a macro the user lacks. The
# programs are all executables built with the same flags, which sharing needs.
function(vivirov_precompile_shared target set)
  vivirov_precompile_enabled(enabled)
  if(NOT enabled)
    return()
  endif()
  string(TOLOWER ${set} owner)
  string(REPLACE "vivirov_pch_" "pch_of_" owner ${owner})
  if(NOT TARGET ${owner})
    set(main ${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp)
    file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
    add_executable(${owner} ${main})
    target_link_libraries(${owner} PRIVATE ${ARGN})
    vivirov_precompile(${owner} ${set})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  vivirov_defer_pch_exclusions(${target})
endfunction()

# A file that includes a C library whose names clash with Qt's macros (GLib's
# `signals` member) must not see Qt first, so it keeps to its own includes.
function(vivirov_defer_pch_exclusions target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vivirov_exclude_from_pch [[${target}]])")
endfunction()

function(vivirov_exclude_from_pch target)
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    if(src MATCHES "\\.(cpp|c)$" AND IS_ABSOLUTE "${src}" AND EXISTS "${src}")
      file(STRINGS ${src} clashing REGEX "^#include <(X11|gio|glib|libsecret|atspi|pocketsphinx|xcb)/")
      if(clashing)
        set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
endfunction()
