// Hostile inputs for the programs the document tools run: files that expand
// far beyond their size, files too large to hand over, and files that are
// not what their name says. Each ends with an error text, never with the
// machine's memory; the bombs are written here.
#include <gtest/gtest.h>

#include <filesystem>

#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovKit/Tools/Documents/ZipDirectory.h"
#include "tests/DocumentTools/DocumentFixture.h"

namespace vivirov {
namespace {

class ChildBombs : public test::DocumentFixture {
protected:
    void TearDown() override {
        DocumentTools::setInputLimits(kFileLimit, kUnpackedLimit);
        DocumentTools::setChildMemoryLimit(kMemoryLimit);
        DocumentFixture::TearDown();
    }

    // A zip-based document whose `member` unpacks to `megabytes` of one
    // repeated XML text, written in pieces so the writer stays small.
    std::string zipBomb(const std::string& name, const std::string& member, int megabytes) {
        const std::string path = work.file(name);
        python("import zipfile\n"
               "with zipfile.ZipFile(" + pyString(path) + ", 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    z.writestr('[Content_Types].xml', '<Types/>')\n"
               "    z.writestr('mimetype', 'application/vnd.oasis.opendocument.text')\n"
               "    with z.open('" + member + "', 'w', force_zip64=False) as f:\n"
               "        f.write(b'<w:document><w:body><w:p><w:r><w:t>')\n"
               "        for _ in range(" + std::to_string(megabytes) + "):\n"
               "            f.write(b'a' * (1 << 20))\n"
               "        f.write(b'</w:t></w:r></w:p></w:body></w:document>')\n");
        return path;
    }

    // A real Word document whose one paragraph holds `megabytes` of text.
    std::string heavyDocx(const std::string& name, int megabytes) {
        const std::string path = work.file(name);
        python("import zipfile, io\nfrom docx import Document\nbuf = io.BytesIO()\nd = Document()\n"
               "d.add_paragraph('MARK')\nd.save(buf)\nsrc = zipfile.ZipFile(buf)\n"
               "with zipfile.ZipFile(" + pyString(path) + ", 'w', zipfile.ZIP_DEFLATED) as z:\n"
               "    for item in src.infolist():\n"
               "        data = src.read(item.filename)\n"
               "        if item.filename != 'word/document.xml':\n"
               "            z.writestr(item, data)\n"
               "            continue\n"
               "        head, tail = data.split(b'MARK')\n"
               "        with z.open('word/document.xml', 'w') as f:\n"
               "            f.write(head)\n"
               "            for _ in range(" + std::to_string(megabytes) + "):\n"
               "                f.write(b'a' * (1 << 20))\n"
               "            f.write(tail)\n");
        return path;
    }

    static constexpr uint64_t kFileLimit = uint64_t(100) << 20, kUnpackedLimit = uint64_t(256) << 20;
    static constexpr size_t kMemoryLimit = size_t(2) << 30;
};

TEST_F(ChildBombs, ZipBombsAreRefusedBeforeAnyProgramOpensThem) {
    DocumentTools::setInputLimits(kFileLimit, uint64_t(16) << 20);
    // Any program that starts would leave this mark.
    const std::string mark = work.file("ran");
    const std::string marker = fakeProgram("marker", "touch " + mark + "; exit 1");
    ProgramPaths::ScopedOverride python("python3", marker), pandoc("pandoc", marker), soffice("soffice", marker);
    for (const char* name : {"bomb.docx", "bomb.odt"}) {
        const std::string bomb = zipBomb(name, std::string(name) == "bomb.docx" ? "word/document.xml" : "content.xml", 40);
        EXPECT_LT(std::filesystem::file_size(bomb), 1u << 20) << name;
        const auto unpacked = ZipDirectory::declaredUnpackedBytes(bomb);
        ASSERT_TRUE(unpacked) << name;
        EXPECT_GT(*unpacked, uint64_t(40) << 20) << name;
        EXPECT_LT(*unpacked, uint64_t(41) << 20) << name;
        const std::string expected = "error: " + bomb + " unpacks to 41 MB, more than the 16 MB the document tools read";
        EXPECT_EQ(DocumentTools::extract(bomb, 1000), expected);
        EXPECT_EQ(DocumentTools::convert(bomb, "txt", std::nullopt), expected);
    }
    EXPECT_FALSE(std::filesystem::exists(mark));
    // Not a zip archive at all: the converter answers as ever.
    EXPECT_EQ(ZipDirectory::declaredUnpackedBytes(work.write("plain.docx", "not a zip")), std::nullopt);
}

TEST_F(ChildBombs, AFileAboveTheSizeLimitIsRefused) {
    DocumentTools::setInputLimits(uint64_t(1) << 20, kUnpackedLimit);
    const std::string archive = work.write("huge.webarchive", std::string((1 << 20) + 1, 'x'));
    EXPECT_EQ(DocumentTools::extract(archive, 1000),
              "error: " + archive + " is 2 MB, more than the 1 MB the document tools read");
    // Text files are read through a window, whatever their size.
    const std::string notes = work.write("huge.txt", std::string((1 << 20) + 1, 'x'));
    EXPECT_EQ(DocumentTools::extract(notes, 3), "xxx\n…[truncated 1048574 bytes]");
}

// A document within the size limits whose reading needs more memory than a
// child may map: each converter fails inside its limit and says so.
TEST_F(ChildBombs, AConverterThatOutgrowsItsMemoryLimitEndsWithAnErrorText) {
    DocumentTools::setChildMemoryLimit(size_t(200) << 20);
    const std::string heavy = heavyDocx("heavy.docx", 120);
    const std::string answer = DocumentTools::extract(heavy, 1000);
    EXPECT_EQ(answer, "error: pandoc ran out of memory (its limit is 200 MB)");
    // The Python reader ran into the same wall first.
    EXPECT_EQ(DocumentTools::pythonExtractDocx(heavy, 1000), "error: python ran out of memory (its limit is 200 MB)");
}

TEST_F(ChildBombs, ConverterOutputOfControlBytesIsRefused) {
    // Random bytes named .doc: catdoc prints them back as control characters.
    std::string noise;
    uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        noise += char(state >> 24);
    }
    const std::string doc = work.write("random.doc", noise);
    ProgramPaths::ScopedOverride noLibreOffice("soffice", work.file("bin/soffice"));
    const std::string answer = DocumentTools::extract(doc, 1000);
    EXPECT_EQ(answer.rfind("error: catdoc gave no readable text: ", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("characters are control characters (not a document of this kind?)"), std::string::npos);
    // A stray control character or two in a real text does not count.
    EXPECT_EQ(ChildProgram::unreadable("Title\x0b\nBody with a bell\x07 in it\n", "catdoc"), std::nullopt);
}

} // namespace
} // namespace vivirov
