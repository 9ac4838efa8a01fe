// Text extraction by format, with the real readers (python-docx, PyMuPDF,
// openpyxl, pandoc, pdftotext) over fixtures made here.
#include <gtest/gtest.h>

#include <unistd.h>

#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "tests/DocumentTools/DocumentFixture.h"

namespace vivirov {
namespace {

class Extract : public test::DocumentFixture {
protected:
    // A PDF with one page per text ("" gives a blank page).
    std::string pdf(const std::string& name, const std::vector<std::string>& pages) {
        // Builds the file with PyMuPDF, one new page per entry, inserting text only for non-empty
        // entries so that "" leaves a blank page.
        std::string path = work.file(name);
        std::string code = "import fitz\ndoc = fitz.open()\n";
        for (const auto& text : pages) {
            code += "page = doc.new_page()\n";
            if (!text.empty()) code += "page.insert_text((72, 72), " + pyString(text) + ")\n";
        }
        python(code + "doc.save(" + pyString(path) + ")");
        return path;
    }
    // Breaks the Python readers so that the fall-backs show.
    ProgramPaths::ScopedOverride brokenPython() { return {"python3", "/bin/false"}; }
};

TEST_F(Extract, ChoosesTheReaderByLowerCasedExtension) {
    struct Case {
        std::string name, content, expected;
    } cases[] = {
        {"a.txt", "plain text", "plain text"},
        {"report.MD", "# Title\n*kept as written*", "# Title\n*kept as written*"},
        {"page.html", "<p>Hi <b>there</b></p>", "<p>Hi <b>there</b></p>"},
        {"page.htm", "<p>Hi <b>there</b></p>", "Hi there\n"},
        {"Makefile", "all:\n\techo *x*", "all:\n\techo *x*"},
        {"notes.conf", "key = value", "key = value"},
        {"sheet.numbers", "x", "error: Numbers.app files need export to xlsx/csv first"},
        {"empty.txt", "", "error: empty or binary file"},
        {"latin1.txt", "caf\xe9", "café"},
    };
    // Each case is written under its name and read with a limit of 1000. The case shows which
    // reader the lower-cased extension picked: .MD reads as plain text, .html stays raw while .htm
    // is converted, a name without an extension reads as text, and a Latin-1 byte comes back as é.
    for (const auto& c : cases) EXPECT_EQ(DocumentTools::extract(work.write(c.name, c.content), 1000), c.expected) << c.name;
}

TEST_F(Extract, TruncatesLongTextWithACountOfWhatWasLeftOut) {
    std::string hundred(100, 'x');
    // One hundred characters at a limit of 40 keep 40 and report the other 60; exactly 40
    // characters get no marker.
    EXPECT_EQ(DocumentTools::extract(work.write("long.txt", hundred), 40),
              std::string(40, 'x') + "\n…[truncated 60 chars]");
    EXPECT_EQ(DocumentTools::extract(work.write("exact.txt", std::string(40, 'y')), 40), std::string(40, 'y'));
    // Characters are user-perceived: a flag or an accented letter is one.
    EXPECT_EQ(DocumentTools::extract(work.write("flags.txt", "🇫🇷🇩🇪e\u0301z"), 2), "🇫🇷🇩🇪\n…[truncated 2 chars]");
}

// Only what the limit can show is read: a 10 GB sparse file answers at once
// with its first characters, a 2 GiB file that is not UTF-8 keeps the limit,
// and one character of a million combining marks is cut like any long text.
// What was not read is counted in bytes.
TEST_F(Extract, ReadsNoMoreThanTheLimitNeeds) {
    const std::string big = work.write("big.txt", "hello world");
    ASSERT_EQ(::truncate(big.c_str(), 10'000'000'000LL), 0);
    // The file is 10,000,000,000 bytes of which 5 are shown, so 9,999,999,995 bytes are reported
    // as not read.
    EXPECT_EQ(DocumentTools::extract(big, 5), "hello\n…[truncated 9999999995 bytes]");

    const std::string latin = work.write("latin.log", "\xFF" "abc");
    ASSERT_EQ(::truncate(latin.c_str(), 2LL << 30), 0);
    // The 0xFF byte is not UTF-8 and comes back as U+00FF (C3 BF). Three bytes of the 2 GiB
    // (2,147,483,648) file are read, leaving 2,147,483,645.
    EXPECT_EQ(DocumentTools::extract(latin, 3), "\xC3\xBF" "ab\n…[truncated 2147483645 bytes]");

    std::string marks = "a";
    // One base letter with a million two-byte combining marks: a single character of 2,000,001
    // bytes.
    for (int i = 0; i < 1'000'000; ++i) marks += "\xCC\x81";
    const std::string cut = DocumentTools::extract(work.write("marks.txt", marks), 10);
    const size_t kept = cut.find("\n…[truncated ");
    ASSERT_NE(kept, std::string::npos);
    // Only a short prefix of the huge character is kept, at most 80 bytes and copied byte for
    // byte, and the remainder is counted in bytes.
    EXPECT_LE(kept, 80u);
    EXPECT_EQ(cut.substr(0, kept), marks.substr(0, kept));
    EXPECT_EQ(cut.substr(kept), "\n…[truncated " + std::to_string(marks.size() - kept) + " bytes]");
}

TEST_F(Extract, PathsExpandAndMissingFilesAreNamed) {
    work.write("home/docs/n.md", "from home");
    // The tilde expands to the fixture's HOME, and the error names the expanded path.
    EXPECT_EQ(DocumentTools::extract("~/docs/n.md", 100), "from home");
    EXPECT_EQ(DocumentTools::extract("~/docs/missing.md", 100), "error: file not found: " + work.path() + "/home/docs/missing.md");
}

TEST_F(Extract, RefusesToReadWhatIsNotARegularFile) {
    std::string fifo = work.file("pipe.txt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO is refused by type, before anything is read from it.
    EXPECT_EQ(DocumentTools::extract(fifo, 100), "error: read failed: not a regular file");
    std::filesystem::create_directories(work.file("folder.txt"));
    // A directory passes the name check but fails on reading, with the system's own error text.
    EXPECT_EQ(DocumentTools::extract(work.file("folder.txt"), 100), "error: read failed: Is a directory");
}

TEST_F(Extract, WordDocumentsGiveParagraphsThenTableRows) {
    std::string path = docx("memo.docx",
                            "doc.add_paragraph('First para')\ndoc.add_paragraph('Second para')\n"
                            "t = doc.add_table(rows=2, cols=2)\n"
                            "t.cell(0,0).text='Name'; t.cell(0,1).text='Qty'\n"
                            "t.cell(1,0).text='Ring'; t.cell(1,1).text='3'");
    // Paragraphs come first, then table rows with cells joined by " | ". At a limit of 5 the
    // Python reader answers "First" with no truncation marker.
    EXPECT_EQ(DocumentTools::extract(path, 1000), "First para\nSecond para\nName | Qty\nRing | 3");
    EXPECT_EQ(DocumentTools::extract(path, 5), "First");
    // Without the Python reader the document still reads, through pandoc.
    auto broken = brokenPython();
    std::string fallback = DocumentTools::extract(path, 1000);
    // Only substrings are checked, since pandoc's layout of the text differs from the Python
    // reader's.
    EXPECT_NE(fallback.find("First para"), std::string::npos) << fallback;
    EXPECT_NE(fallback.find("Ring"), std::string::npos) << fallback;
}

TEST_F(Extract, PdfTextComesFromPyMuPDFThenPdftotext) {
    std::string path = pdf("two.pdf", {"Page one text", "Page two text"});
    std::string viaScript = DocumentTools::extract(path, 1000);
    EXPECT_EQ(viaScript, "Page one text\nPage two text");

    auto broken = brokenPython();
    std::string viaPdftotext = DocumentTools::extract(path, 1000);
    EXPECT_NE(viaPdftotext.find("Page one text"), std::string::npos) << viaPdftotext;
    EXPECT_NE(viaPdftotext.find("Page two text"), std::string::npos) << viaPdftotext;
    // On the pdftotext path a cut is marked without a count.
    EXPECT_EQ(DocumentTools::extract(path, 4), "Page\n…[truncated]");
}

TEST_F(Extract, PdfWithoutTextAsksForOCR) {
    std::string blank = pdf("scan.pdf", {""});
    EXPECT_EQ(DocumentTools::pythonExtractPDF(blank, 100), "error: empty PDF text (scanned?)");
    // The Python reader's own error differs from the one extract gives after its fall-backs also
    // find no text.
    EXPECT_EQ(DocumentTools::extract(blank, 100), "error: empty PDF text (scanned image PDF? need OCR)");

    // Pointing pdftotext at a file that does not exist leaves only pandoc, whose failure produces
    // the install hint.
    ProgramPaths::ScopedOverride noPdftotext("pdftotext", work.file("bin/pdftotext"));
    EXPECT_EQ(DocumentTools::extract(blank, 100),
              "error: pdftotext not found and pandoc failed. Install: apt-get install poppler-utils");
}

TEST_F(Extract, WorkbooksListEverySheetWithTabSeparatedRows) {
    std::string path = work.file("book.xlsx");
    python("from openpyxl import Workbook\nwb = Workbook()\nws = wb.active\nws.title = 'Sales'\n"
           "ws.append(['Item', 'Price'])\nws.append(['Ring', 1200])\nws['C2'] = '=B2*2'\n"
           "ws2 = wb.create_sheet('Notes')\nws2['A1'] = 'n'\nws2['C1'] = 'm'\nwb.save(" + pyString(path) + ")");
    // Formulas come back as written, not evaluated, and each row is padded with tabs to its
    // sheet's width, so the empty B1 of Notes shows as "\t\t".
    EXPECT_EQ(DocumentTools::extract(path, 1000),
              "# sheet Sales\nItem\tPrice\t\nRing\t1200\t=B2*2\n# sheet Notes\nn\t\tm");
}

TEST_F(Extract, AConverterFailureIsReportedWithItsErrorOutput) {
    ProgramPaths::ScopedOverride pandoc("pandoc", fakeProgram("pandoc", "echo 'bad input' >&2; exit 64"));
    // The fake pandoc exits 64 after writing to stderr, and both the code and the error output,
    // newline included, are in the answer.
    EXPECT_EQ(DocumentTools::extract(work.write("x.rtf", "{\\rtf1 hi}"), 100), "error: pandoc exit 64: bad input\n");
    // An unknown type falls back to reading the file as text.
    EXPECT_EQ(DocumentTools::extract(work.write("x.rtf.bak", "raw"), 100), "raw");
}

} // namespace
} // namespace vivirov
