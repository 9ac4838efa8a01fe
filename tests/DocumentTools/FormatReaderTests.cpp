// Word 97 files, web archives and decks: formats pandoc does not read, each
// round-tripped through files this test writes (the Word 97 fixture was made
// once by LibreOffice from the text below).
#include <gtest/gtest.h>

#include <cstdlib>

#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovKit/Tools/Documents/LibreOffice.h"
#include "tests/DocumentTools/DocumentFixture.h"

namespace vivirov {
namespace {

// Text the Word fixture holds; each read below must return it exactly, so the accented letters,
// the euro sign and the curly quotes also test how the bytes are decoded.
const std::string wordFixtureText = "Word 97 round trip\nSecond paragraph: café, naïve, 5 € and “quotes”\n";

class FormatReaders : public test::DocumentFixture {
protected:
    static std::string wordFixture() {
        // When VIVIROV_TEST_DATA is unset the root is the relative path "tests", so the test must
        // then run from the folder that holds tests/.
        const char* data = std::getenv("VIVIROV_TEST_DATA");
        return std::string(data ? data : "tests") + "/DocumentTools/fixtures/round-trip.doc";
    }

    // A web archive holding `page` (bytes in `encoding`), as a binary or XML property list.
    std::string webArchive(const std::string& name, const std::string& page, const std::string& encoding, bool binary) {
        std::string path = work.file(name);
        // The page is encoded into bytes in `encoding`, and that same name goes into
        // WebResourceTextEncodingName, so the reader has to decode using the archive's own
        // encoding.
        python("import plistlib\npage = " + pyString(page) + ".encode('" + encoding + "')\n"
               "archive = {'WebMainResource': {'WebResourceData': page, 'WebResourceMIMEType': 'text/html', "
               "'WebResourceTextEncodingName': '" + encoding + "', 'WebResourceURL': 'https://example.org/', "
               "'WebResourceFrameName': ''}, 'WebSubresources': []}\n"
               "with open(" + pyString(path) + ", 'wb') as f:\n    plistlib.dump(archive, f, fmt=plistlib." +
               (binary ? "FMT_BINARY" : "FMT_XML") + ")");
        return path;
    }
};

TEST_F(FormatReaders, WordFilesReadBackAsWritten) {
    // soffice is pointed at a path this test never creates, yet the text still comes back, so the
    // .doc reader here does not depend on LibreOffice.
    ProgramPaths::ScopedOverride noLibreOffice("soffice", work.file("bin/soffice"));
    EXPECT_EQ(DocumentTools::extract(wordFixture(), 1000), wordFixtureText);
    // A limit of 7 keeps exactly "Word 97" (seven characters), and the cut is marked on a line of
    // its own.
    EXPECT_EQ(DocumentTools::extract(wordFixture(), 7), "Word 97\n…[truncated]");

    // soffice is still overridden, and catdoc and antiword now are too, so no reader is left and
    // the answer is the install hint.
    ProgramPaths::ScopedOverride noCatdoc("catdoc", work.file("bin/catdoc"));
    ProgramPaths::ScopedOverride noAntiword("antiword", work.file("bin/antiword"));
    EXPECT_EQ(DocumentTools::extract(wordFixture(), 1000),
              "error: reading .doc files needs catdoc or antiword: apt-get install catdoc");
}

TEST_F(FormatReaders, WordFilesReadThroughLibreOfficeWhereInstalled) {
    // ASSERT makes a missing LibreOffice a failure, not a skip.
    ASSERT_TRUE(LibreOffice::installed()) << "LibreOffice is missing: scripts/bootstrap installs it";
    EXPECT_EQ(DocumentTools::extract(wordFixture(), 1000), wordFixtureText);
    // Converting reads the same text, each line a paragraph of its own.
    std::string copy = work.file("copy.doc");
    // A copy is converted so that copy.txt lands in the work folder rather than beside the shared
    // fixture.
    std::filesystem::copy_file(wordFixture(), copy);
    // With no output path given, the output is the source path with its extension swapped for the
    // target format.
    EXPECT_EQ(DocumentTools::convert(copy, "txt", std::nullopt), "ok: converted → " + work.file("copy.txt"));
    EXPECT_EQ(test::TempDir::read(work.file("copy.txt")),
              "Word 97 round trip\n\nSecond paragraph: café, naïve, 5 € and “quotes”\n");
}

TEST_F(FormatReaders, WebArchivesReadAsTheirPage) {
    const std::string page = "<html><body><h1>Café menu</h1><p>Soup &amp; bread</p></body></html>";
    // The binary and XML property-list forms must give the same text; `binary` is streamed so a
    // failure names the form.
    for (bool binary : {true, false}) {
        EXPECT_EQ(DocumentTools::extract(webArchive("utf8.webarchive", page, "utf-8", binary), 1000),
                  "Café menu\n\nSoup & bread\n")
            << binary;
    }
    // The page's own encoding is honoured.
    EXPECT_EQ(DocumentTools::extract(webArchive("latin.webarchive", page, "latin-1", true), 1000),
              "Café menu\n\nSoup & bread\n");
    // The limit of 4 keeps "Café" whole: four characters but five bytes in UTF-8, so the limit
    // counts characters and é is not split.
    EXPECT_EQ(DocumentTools::extract(webArchive("cut.webarchive", page, "utf-8", true), 4), "Café\n…[truncated]");
}

TEST_F(FormatReaders, MalformedWebArchivesAreErrorTexts) {
    struct Case {
        std::string name, content;
    } cases[] = {
        {"text.webarchive", "just some text"},
        {"empty.webarchive", ""},
        {"cut.webarchive", "bplist00\xd1\x01\x02_\x10\x0fWebMainResource"},
        {"nomain.webarchive", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>x</key><string>y</string></dict></plist>"},
        {"wrongtype.webarchive", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>WebMainResource</key>"
                                 "<dict><key>WebResourceData</key><string>not bytes</string></dict></dict></plist>"},
        {"array.webarchive", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    for (const auto& c : cases) {
        std::string answer = DocumentTools::extract(work.write(c.name, c.content), 1000);
        // rfind(prefix, 0) == 0 checks only the prefix; the rest of the message may vary by case
        // (plain text, empty, a cut binary plist, no WebMainResource, string data, a top-level
        // array).
        EXPECT_EQ(answer.rfind("error: not a web archive: ", 0), 0u) << c.name << ": " << answer;
    }
}

TEST_F(FormatReaders, AWrittenWebArchiveReadsBack) {
    std::string source = work.write("notes.txt", "First line with \"quotes\" & <angle>\nSecond line");
    // The format is matched regardless of case, and the output goes beside the source as
    // notes.webarchive.
    EXPECT_EQ(DocumentTools::convert(source, "WEBARCHIVE", std::nullopt),
              "ok: converted → " + work.file("notes.webarchive"));
    std::string archive = work.file("notes.webarchive");
    EXPECT_EQ(python("import plistlib\nm = plistlib.load(open(" + pyString(archive) +
                     ", 'rb'))['WebMainResource']\nprint(m['WebResourceMIMEType'], m['WebResourceTextEncodingName'], "
                     "m['WebResourceURL'], end='')"),
              "text/html UTF-8 file://" + archive);
    // Each source line becomes its own paragraph, hence the blank line between them, and the
    // quotes, ampersand and angle brackets come back as literal text.
    EXPECT_EQ(DocumentTools::extract(archive, 1000), "First line with \"quotes\" & <angle>\n\nSecond line\n");

    // And converts on, back to plain text.
    std::string back = work.file("back.txt");
    // An explicit output path is honoured as given.
    EXPECT_EQ(DocumentTools::convert(archive, "txt", std::optional<std::string>(back)), "ok: converted → " + back);
    EXPECT_EQ(test::TempDir::read(back), "First line with \"quotes\" & <angle>\n\nSecond line\n");
}

TEST_F(FormatReaders, DecksNeedLibreOffice) {
    std::string deck = work.file("deck.pptx");
    // Each content line becomes a slide, with title and body split at the bar.
    ASSERT_EQ(DocumentTools::pptCreate(deck, "Quarterly review|Sales grew\nNext steps|Hire"),
              "ok: wrote " + deck + " slides=2");
    {
        // This override is scoped to the braces, so the real LibreOffice is visible again for the
        // read below.
        ProgramPaths::ScopedOverride noLibreOffice("soffice", work.file("bin/soffice"));
        EXPECT_EQ(DocumentTools::extract(deck, 1000),
                  "error: pandoc cannot read .pptx files; reading decks needs LibreOffice: apt-get install "
                  "libreoffice-impress-nogui");
    }
    ASSERT_TRUE(LibreOffice::installed()) << "LibreOffice is missing: scripts/bootstrap installs it";
    std::string text = DocumentTools::extract(deck, 1000);
    // Only presence is checked, since the order and layout of a deck's extracted text are not
    // pinned down.
    for (const char* expected : {"Quarterly review", "Sales grew", "Next steps", "Hire"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
}

} // namespace
} // namespace vivirov
