// Writing, editing and converting office documents on real files, read back
// with the same libraries.
#include <gtest/gtest.h>
#include <unistd.h>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "tests/DocumentTools/DocumentFixture.h"

namespace vivirov {
namespace {

using nlohmann::json;

class Office : public test::DocumentFixture {
protected:
    // The tests read the result as "p", a list of [style, text] pairs per paragraph, and "t",
    // table cells by row and column.
    json describe(const std::string& docxPath) { return json::parse(describeDocx(docxPath)); }

    std::string workbook(const std::string& name, const std::string& fill) {
        std::string path = work.file(name);
        // `fill` is Python run against the active sheet `ws` between creating and saving the
        // workbook.
        python("from openpyxl import Workbook\nwb = Workbook()\nws = wb.active\n" + fill + "\nwb.save(" + pyString(path) + ")");
        return path;
    }

    std::string cellRepr(const std::string& path, const std::string& cell) {
        // repr shows strings quoted ('x') and numbers bare (1200, 12.5), so the tests can tell how
        // a cell was stored.
        return python("from openpyxl import load_workbook\nprint(repr(load_workbook(" + pyString(path) + ").active['" + cell +
                      "'].value), end='')");
    }

    // A one-page PDF, with a text form field named `field` when one is given.
    std::string pdf(const std::string& name, const std::string& field) {
        std::string path = work.file(name);
        // The optional widget is a text field placed inside the first page.
        std::string code = "import fitz\ndoc = fitz.open()\npage = doc.new_page()\n";
        if (!field.empty())
            code += "w = fitz.Widget()\nw.field_name = '" + field +
                    "'\nw.field_type = fitz.PDF_WIDGET_TYPE_TEXT\nw.rect = fitz.Rect(72, 100, 300, 120)\npage.add_widget(w)\n";
        python(code + "doc.save(" + pyString(path) + ")");
        return path;
    }

    std::string widgetValues(const std::string& path) {
        // Prints name=value for every widget on every page, joined by ';'.
        return python("import fitz\nd = fitz.open(" + pyString(path) +
                      ")\nprint(';'.join('%s=%s' % (w.field_name, w.field_value) for p in d for w in p.widgets()), end='')");
    }
};

TEST_F(Office, CreateDocxWritesEachLineAsAParagraphIntoNewFolders) {
    // Neither new/ nor new/deeper exists yet; createDocx has to create both.
    std::string target = work.file("new/deeper/out.docx");
    std::string content = "First line with *stars*\n# not a heading\n\tTabbed é";
    // The 49 counts characters: 23 + 1 + 15 + 1 + 9, with é counted once (it is two bytes in
    // UTF-8).
    EXPECT_EQ(DocumentTools::createDocx(target, content),
              "ok: wrote docx " + target + " (49 source chars)");
    json d = describe(target);
    ASSERT_EQ(d["p"].size(), 3u) << d;
    // Markdown-like stars and the leading # stay literal: lines are not read as markup.
    EXPECT_EQ(d["p"][0][1], "First line with *stars*");
    EXPECT_EQ(d["p"][1][1], "# not a heading");
    EXPECT_EQ(d["p"][2][1], "\tTabbed é");
}

TEST_F(Office, CreateDocxReportsFailuresAndCleansUp) {
    work.write("file", "");
    // A plain file named "file" blocks creating a directory of that name; only the prefix is
    // pinned, because the system's reason follows it.
    EXPECT_EQ(DocumentTools::createDocx(work.file("file/out.docx"), "x").rfind("error: cannot create directory " + work.file("file") + ": ", 0), 0u);

    ProgramPaths::ScopedOverride pandoc("pandoc", fakeProgram("pandoc", "echo 'no luck' >&2; exit 2"));
    // The fake pandoc's stderr is passed through with its newline, after the exit status.
    EXPECT_EQ(DocumentTools::createDocx(work.file("out.docx"), "x"), "error: pandoc exit 2: no luck\n");
    // TearDown checks that the temporary text file is gone.
}

TEST_F(Office, CreateDocxRichAddsAnOptionalHeadingAndOneParagraphPerLine) {
    std::string plain = work.file("plain.docx");
    // This covers an apostrophe, a double quote, a backslash, a two-character backslash-n and a
    // blank line, which must survive as an empty paragraph.
    std::string tricky = "it's a \"quote\"\\ and \\n literal\n\nlast";
    // An empty heading adds no title paragraph.
    EXPECT_EQ(DocumentTools::createDocxRich(plain, "", tricky), "ok");
    json d = describe(plain);
    EXPECT_EQ(d["p"], json::parse(R"([["Normal","it's a \"quote\"\\ and \\n literal"],["Normal",""],["Normal","last"]])"));

    std::string titled = work.file("titled.docx");
    EXPECT_EQ(DocumentTools::createDocxRich(titled, "Quarterly", "body"), "ok");
    EXPECT_EQ(describe(titled)["p"], json::parse(R"([["Title","Quarterly"],["Normal","body"]])"));
}

TEST_F(Office, DocumentEditReplacesPerParagraphAndCellAndAppendsARevisionNote) {
    // The merged cell spans two columns, so a naive walk over cells would visit it twice.
    std::string path = docx("edit.docx",
                            "doc.add_paragraph('old and old again')\ndoc.add_paragraph('untouched')\n"
                            "t = doc.add_table(rows=1, cols=3)\nt.cell(0,0).text = 'old cell'\n"
                            "m = t.cell(0,1).merge(t.cell(0,2))\nm.text = 'old merged'");
    std::string answer = DocumentTools::documentEdit(path, "rename", "old", "older");
    // count=3 counts changed paragraphs and cells, not occurrences: the first paragraph holds two
    // matches but counts once, and so does the merged cell.
    EXPECT_EQ(answer, "ok: edited " + path + " | replace_all count=3 find='old' -> 'older'");
    json d = describe(path);
    EXPECT_EQ(d["p"][0][1], "older and older again");
    EXPECT_EQ(d["t"][0][0], "older cell");
    EXPECT_EQ(d["t"][0][1], "older merged") << "a merged cell is edited once";
    size_t n = d["p"].size();
    // The note is always the last three paragraphs: a "Revisions" heading, a bracketed stamp
    // ending in Z followed by the label, then the change summary.
    EXPECT_EQ(d["p"][n - 3], json::parse(R"(["Heading 2","Revisions"])"));
    std::string note = d["p"][n - 2][1];
    EXPECT_TRUE(note.size() > 30 && note[0] == '[' && note.find("Z] rename") != std::string::npos) << note;
    EXPECT_EQ(d["p"][n - 1][1], "replace_all count=3 find='old' -> 'older'");
}

TEST_F(Office, DocumentEditWithoutFindOnlyAppendsTheNote) {
    std::string path = docx("note.docx", "doc.add_paragraph('keep')");
    EXPECT_EQ(DocumentTools::documentEdit(path, "reviewed", "", ""), "ok: edited " + path + " | appended revision note");
    // 3 = 'keep', the heading and the stamp line; with an empty find, no summary paragraph is
    // added.
    EXPECT_EQ(describe(path)["p"].size(), 3u);
    EXPECT_EQ(DocumentTools::documentEdit(work.file("none.docx"), "x", "", ""), "error: file not found: " + work.file("none.docx"));
}

TEST_F(Office, ExcelSumAddsNumbersAndNumericTextAndSaysWhatItCouldNotCount) {
    std::string path = workbook("sum.xlsx",
                                "ws['B2'] = 1200\nws['B3'] = '3,5'\nws['B4'] = '=B2*2'\nws['B5'] = 'n/a'\n"
                                "ws['B6'] = True\nws['B7'] = 0.5\nws['B101'] = 99");
    // 1235.5 = 1200 + 35 (the text '3,5' reads as 35) + 0.5; True and 'n/a' are skipped, B101 lies
    // past row 100, and the formula has no value.
    EXPECT_EQ(DocumentTools::excelSumColumn(path, "b", 2, 100),
              "1235.5 (1 formula cell without a computed value not counted)");
    // Rows 2–3 only: 1200 + 35, printed as a float.
    EXPECT_EQ(DocumentTools::excelSumColumn(path, "B", 2, 3), "1235.0");
    // Through the free-text query: rows 2 to 100 of the named column.
    EXPECT_EQ(DocumentTools::excelQuery(path, "SUM column b"), "1235.5 (1 formula cell without a computed value not counted)");
}

TEST_F(Office, ExcelSumCountsAFormulaWithTheValueLastComputedForIt) {
    // A spreadsheet program stores each formula's last result beside it.
    std::string path = workbook("cached.xlsx", "ws['B2'] = 10\nws['B3'] = '=B2*10'");
    // This puts a cached result of 100 beside the formula in the sheet XML; it relies on openpyxl
    // writing that exact empty <v></v>, or nothing is replaced and the sum below reads 10.0.
    python("import zipfile, shutil\nsrc = " + pyString(path) + "\ntmp = src + '.tmp'\n"
           "with zipfile.ZipFile(src) as zin, zipfile.ZipFile(tmp, 'w') as zout:\n"
           "    for item in zin.infolist():\n"
           "        data = zin.read(item.filename)\n"
           "        if item.filename == 'xl/worksheets/sheet1.xml':\n"
           "            data = data.replace(b'<f>B2*10</f><v></v>', b'<f>B2*10</f><v>100</v>')\n"
           "        zout.writestr(item, data)\nshutil.move(tmp, src)");
    // 10 + the cached 100.
    EXPECT_EQ(DocumentTools::excelSumColumn(path, "B", 2, 100), "110.0");
}

TEST_F(Office, ExcelQueryPicksTheSumColumnOrPreviews) {
    struct Case {
        const char* query;
        const char* column;
    } cases[] = {{"sum d", "D"}, {"sum column c", "C"}, {"Sum(B)", "B"}, {"total sum", "D"}, {"sum of things", "D"}};
    // Queries are lowercased first; when no single column letter follows "sum", the column falls
    // back to D.
    for (const auto& c : cases) EXPECT_EQ(DocumentTools::sumColumnFromQuery(text::lowercased(c.query)), c.column) << c.query;

    std::string path = workbook("preview.xlsx", "ws.append(['a', 1])");
    // A query without "sum" gives a preview: a "# sheet" header, then tab-separated rows.
    EXPECT_EQ(DocumentTools::excelQuery(path, "preview"), "# sheet Sheet\na\t1");
}

TEST_F(Office, ExcelUpdateStoresNumbersAsNumbersAndTheRestAsText) {
    std::string path = workbook("upd.xlsx", "ws['A1'] = 'x'");
    struct Case {
        const char* value;
        const char* stored;
    } cases[] = {{"1200", "1200"}, {"12.50", "12.5"}, {"1.2.3", "'1.2.3'"}, {"abc", "'abc'"}};
    for (const auto& c : cases) {
        // The same cell is overwritten each round; the lowercase reference is reported in upper
        // case.
        EXPECT_EQ(DocumentTools::excelUpdate(path, "b2", c.value), "ok: " + path + " B2=" + c.stored);
        EXPECT_EQ(cellRepr(path, "B2"), c.stored);
    }
    // Updating B2 leaves other cells alone.
    EXPECT_EQ(cellRepr(path, "A1"), "'x'");
    // A bad reference surfaces as the Python helper's failure.
    EXPECT_EQ(DocumentTools::excelUpdate(path, "not a cell", "1").rfind("error: python exit 1: ", 0), 0u);
}

TEST_F(Office, PdfFormFieldsAreFilledAndTheFileReplaced) {
    std::string path = pdf("form.pdf", "name");
    // "other" has no widget, so only one is filled.
    EXPECT_EQ(DocumentTools::pdfFillForm(path, R"({"name": "Ada", "other": 1})"), "ok: filled 1 form widgets on " + path);
    EXPECT_EQ(widgetValues(path), "name=Ada");
    // Only the document itself is left in its folder.
    for (const auto& e : std::filesystem::directory_iterator(work.path()))
        EXPECT_TRUE(e.path().filename() == "form.pdf" || e.is_directory()) << e.path();
}

TEST_F(Office, PdfWithoutMatchingWidgetsGetsTheFieldsStampedOnPageOne) {
    std::string plain = pdf("plain.pdf", "");
    EXPECT_EQ(DocumentTools::pdfFillForm(plain, R"({"name": "Ada", "city": "Pune"})"),
              "ok: stamped 2 fields (no AcroForm widgets) on " + plain);
    EXPECT_EQ(DocumentTools::extract(plain, 1000), "name: Ada\ncity: Pune");

    std::string form = pdf("other.pdf", "signature");
    // A form whose only field is "signature" matches none of the keys, so it is stamped too.
    EXPECT_EQ(DocumentTools::pdfFillForm(form, R"({"name": "Ada"})"), "ok: stamped 1 fields (no AcroForm widgets) on " + form);
}

TEST_F(Office, PdfFillRefusesFieldsThatAreNotAnObjectAndLeavesTheFile) {
    std::string path = pdf("keep.pdf", "name");
    std::string before = test::TempDir::read(path);
    EXPECT_EQ(DocumentTools::pdfFillForm(path, R"(["name"])"), "error: python exit 1: fields must be a JSON object\n");
    EXPECT_EQ(DocumentTools::pdfFillForm(path, "{not json").rfind("error: python exit 1: ", 0), 0u);
    EXPECT_EQ(test::TempDir::read(path), before);
}

// The deck is read back as a presentation program reads it: a zip whose
// slide parts hold a title and a body placeholder each.
TEST_F(Office, DecksGetOneSlidePerLineSplitAtTheFirstBar) {
    std::string deck = work.file("deck.pptx");
    auto readBack = [&] {
        // Checks that the zip and its main XML parts parse, then orders the slides by number so
        // that slide10 follows slide9, and reads each slide's title and body placeholder text.
        return json::parse(python(R"(import json, re, zipfile
from xml.etree import ElementTree as ET
ns = {'p': 'http://schemas.openxmlformats.org/presentationml/2006/main',
      'a': 'http://schemas.openxmlformats.org/drawingml/2006/main'}
z = zipfile.ZipFile()" + pyString(deck) + R"()
assert z.testzip() is None
ET.fromstring(z.read('[Content_Types].xml'))
ET.fromstring(z.read('ppt/presentation.xml'))
names = sorted((n for n in z.namelist() if re.fullmatch(r'ppt/slides/slide\d+\.xml', n)),
               key=lambda n: int(re.search(r'\d+', n).group()))
out = []
for n in names:
    slide = {}
    for sp in ET.fromstring(z.read(n)).iter('{%s}sp' % ns['p']):
        ph = sp.find('.//p:nvPr/p:ph', ns)
        slide[ph.get('type')] = ''.join(t.text or '' for t in sp.iter('{%s}t' % ns['a']))
    out.append([slide.get('title'), slide.get('body')])
print(json.dumps(out)))"));
    };
    // Lines are trimmed, blank lines are dropped, only the first bar splits (leaving "B|C" as the
    // body), and a line without a bar gets an empty body.
    EXPECT_EQ(DocumentTools::pptCreate(deck, " A|B|C \n\n  Solo  \n\tQuote's \"here\" | \\ body \n"),
              "ok: wrote " + deck + " slides=3");
    EXPECT_EQ(readBack(), json::parse(R"([["A","B|C"],["Solo",""],["Quote's \"here\"","\\ body"]])"));
    // Whitespace-only content still yields one slide, holding a fixed default title and body.
    EXPECT_EQ(DocumentTools::pptCreate(deck, " \n "), "ok: wrote " + deck + " slides=1");
    EXPECT_EQ(readBack(), json::parse(R"([["Dudive","Heritage jewellery craftsmanship"]])"));
}

TEST_F(Office, DeckFailuresAreAnswers) {
    // An existing deck, whose bytes must survive both failures.
    std::string deck = work.write("keep.pptx", "earlier deck");
    {
        ProgramPaths::ScopedOverride noNode("node", work.file("bin/node"));
        EXPECT_EQ(DocumentTools::pptCreate(deck, "A|B"), "error: writing decks needs Node.js: apt-get install nodejs");
    }
    EXPECT_EQ(DocumentTools::pptCreate(work.file("no/such/folder/d.pptx"), "A|B").rfind("error: node exit 1: ", 0), 0u);
    EXPECT_EQ(test::TempDir::read(deck), "earlier deck");
    EXPECT_FALSE(std::filesystem::exists(work.file("no")));
}

TEST_F(Office, ConvertWritesBesideTheSourceByDefault) {
    std::string rtf = work.write("notes.rtf", "{\\rtf1\\ansi Hello {\\b RTF} world\\par}");
    // The format name is matched regardless of case, and the output goes beside the source.
    EXPECT_EQ(DocumentTools::convert(rtf, "TXT", std::nullopt), "ok: converted → " + work.file("notes.txt"));
    EXPECT_EQ(test::TempDir::read(work.file("notes.txt")), "Hello RTF world\n");

    std::string txt = work.write("plain.txt", "a *b*\nline 2");
    std::string out = work.file("sub.docx");
    EXPECT_EQ(DocumentTools::convert(txt, "docx", std::optional<std::string>(out)), "ok: converted → " + out);
    json p = describe(out)["p"];
    ASSERT_EQ(p.size(), 2u) << p;
    // Plain-text input is not parsed as Markdown, so *b* stays literal.
    EXPECT_EQ(p[0][1], "a *b*") << "plain text is not read as markup";
    EXPECT_EQ(p[1][1], "line 2");
}

// pandoc runs in the plain-text reader's folder (it lowercases a reader's
// path): paths relative to the caller's folder still name the caller's files.
TEST_F(Office, PlainTextWritersTakeRelativePathsFromTheCallersFolder) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    // Both results are captured, then the old directory is restored before the checks, so the
    // later describe calls use absolute paths.
    ASSERT_EQ(::chdir(work.file("").c_str()), 0);
    work.write("in.txt", "one\ntwo");
    const std::string created = DocumentTools::createDocx("made/out.docx", "alpha\nbeta");
    const std::string converted = DocumentTools::convert("in.txt", "docx", std::optional<std::string>("in.docx"));
    ASSERT_EQ(::chdir(saved), 0);
    // 10 = "alpha" (5) + the newline + "beta" (4); the answer keeps the path relative, as given.
    EXPECT_EQ(created, "ok: wrote docx made/out.docx (10 source chars)");
    EXPECT_EQ(converted, "ok: converted → in.docx");
    EXPECT_EQ(describe(work.file("made/out.docx"))["p"].size(), 2u);
    EXPECT_EQ(describe(work.file("in.docx"))["p"].size(), 2u);
}

TEST_F(Office, ConvertRefusesWhatItCannotDoSafely) {
    std::string txt = work.write("same.txt", "precious");
    EXPECT_EQ(DocumentTools::convert(txt, "pdf", std::nullopt),
              "error: unsupported format 'pdf'. Allowed: docx, html, odt, rtf, txt, webarchive");
    // Converting txt to txt would overwrite the source, so it is refused and the text is kept.
    EXPECT_EQ(DocumentTools::convert(txt, "txt", std::nullopt), "error: output is the source file: " + txt);
    EXPECT_EQ(test::TempDir::read(txt), "precious");
    ProgramPaths::ScopedOverride noLibreOffice("soffice", work.file("bin/soffice"));
    EXPECT_EQ(DocumentTools::convert(work.write("deck.pptx", "x"), "txt", std::nullopt),
              "error: pandoc cannot read .pptx files; reading decks needs LibreOffice: apt-get install libreoffice-impress-nogui");
    // xlsx is refused whatever LibreOffice's state; these files hold only "x", so the refusal
    // comes before any reading.
    EXPECT_EQ(DocumentTools::convert(work.write("sheet.xlsx", "x"), "txt", std::nullopt), "error: pandoc cannot read .xlsx files");
    EXPECT_EQ(DocumentTools::convert(work.file("gone.rtf"), "txt", std::nullopt), "error: file not found: " + work.file("gone.rtf"));
}

} // namespace
} // namespace vivirov
