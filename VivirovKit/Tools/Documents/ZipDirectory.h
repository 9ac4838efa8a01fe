#pragma once
// What a zip archive (a .docx, .odt, .xlsx or .pptx) really unpacks to: each
// entry its directory lists is inflated and counted, never trusting the
// sizes the headers declare, and the count stops once it passes a budget, so
// a small file that expands to gigabytes is refused before a program opens
// it, whatever its headers say.
#include <cstdint>
#include <string>

namespace vivirov {

class ZipDirectory {
public:
    struct Unpacking {
        enum class Verdict {
            notAZip,   // no readable central directory: not a zip archive
            fits,      // every entry inflated within the budget
            tooLarge,  // the entries inflate to more than the budget
            unchecked, // an entry is packed in a way not measured here
        };
        Verdict verdict = Verdict::notAZip;
        // The bytes counted: everything the entries inflate to when it fits,
        // else just past the budget.
        uint64_t bytes = 0;
    };

    // Inflates the archive's entries, as listed by its central directory
    // (every listing counted, so entries that share their data count once
    // each), until all are done or more than `budget` bytes came out.
    // Stored and deflated entries are measured; any other method, and an
    // archive that needs 64-bit records to be located, is `unchecked`.
    static Unpacking unpacked(const std::string& path, uint64_t budget);
};

} // namespace vivirov
