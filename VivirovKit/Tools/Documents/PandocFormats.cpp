/*
 * Maps a lowercased extension to a pandoc reader name, flags formats that no reader here handles,
 * and locates the Lua plain-text reader. An extension on neither list, such as "txt", gets "" from
 * documentReader and false from isUnreadable.
 */
#include "VivirovKit/Tools/Documents/PandocFormats.h"

#include <map>
#include <set>

#ifndef VIVIROV_RESOURCES_DIR
// Without a build-time definition, this relative folder is resolved against the working directory.
#define VIVIROV_RESOURCES_DIR "resources"
#endif

namespace vivirov {

std::string PandocFormats::documentReader(const std::string& ext) {
    static const std::map<std::string, std::string> readers = {
        {"docx", "docx"}, {"odt", "odt"},    {"rtf", "rtf"},   {"html", "html"},
        {"htm", "html"},  {"xhtml", "html"}, {"epub", "epub"},
    };
    auto it = readers.find(ext);
    // The lookup is exact: "DOCX" gives "".
    return it == readers.end() ? std::string() : it->second;
}

bool PandocFormats::isUnreadable(const std::string& ext) {
    static const std::set<std::string> binary = {"doc",  "ppt",     "pptx",  "key", "pdf",
                                                 "xls",  "xlsx",    "numbers", "pages", "webarchive"};
    return binary.count(ext) > 0;
}

std::string PandocFormats::plainTextReader() { return "plain_text_reader.lua"; }

std::string PandocFormats::plainTextReaderFolder() { return std::string(VIVIROV_RESOURCES_DIR) + "/documents"; }

} // namespace vivirov
