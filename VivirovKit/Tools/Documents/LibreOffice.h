#pragma once
// LibreOffice's headless converter, for the formats only it reads here (Word
// 97 files when installed, and PowerPoint and Keynote decks).
#include <string>

namespace vivirov {

class LibreOffice {
public:
    // True when the converter (`soffice`) is installed.
    static bool installed();

    struct Conversion {
        std::string outputPath; // set on success
        std::string error;      // an "error: " text otherwise
    };
    // Converts `source` with the export `filter` (as --convert-to takes it)
    // into `folder`, which must be private to the call: it also holds the
    // converter's own profile, so that a LibreOffice the user has open does
    // not take the job over and answer before the file exists.
    static Conversion convert(const std::string& source, const std::string& filter,
                              const std::string& outputExtension, const std::string& folder);
};

} // namespace vivirov
