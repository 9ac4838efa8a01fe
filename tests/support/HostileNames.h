#pragma once
// Names that could hide, reorder, split or impersonate what a view shows,
// each with what every view must show for it.
#include <string>
#include <vector>

namespace vivirov::test {

struct HostileName {
    std::string bytes; // as the file system (or a note) spells it
    std::string shown; // as every view shows it
};

inline const std::vector<HostileName>& hostileNames() {
    static const std::vector<HostileName> names{
        {"\xEF\xBB\xBFlead.txt", "\\u{FEFF}lead.txt"},             // a byte-order mark that hides
        {"zero\xE2\x80\x8Bwidth.md", "zero\\u{200B}width.md"},      // a zero-width space
        {"invoice\xE2\x80\xAEgpj.exe", "invoice\\u{202E}gpj.exe"},  // a right-to-left override
        {"two\nlines.txt", "two\\nlines.txt"},                      // a line feed
        {"bad\xFF\xFE" "bytes.c", "bad\\xFF\\xFEbytes.c"},         // bytes that are not UTF-8
        {"fill\xE3\x85\xA4" "er.py", "fill\\u{3164}er.py"},         // a letter drawn as a blank
    };
    return names;
}

} // namespace vivirov::test
