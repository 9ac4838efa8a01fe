// Hostile inputs for the programs the document tools run: files that expand
// far beyond their size (also when their headers say otherwise), large files
// that are still read, and files that are not what their name says. Each ends with an error text, never with the
// machine's memory; the bombs are written here.
#include <gtest/gtest.h>

#include <filesystem>

#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/DocumentTools.h"
#include "VivirovKit/Tools/Documents/ZipDirectory.h"
#include "tests/DocumentTools/DocumentFixture.h"

namespace vivirov {
namespace {

class ChildBombs : public test::DocumentFixture {
protected:
    void TearDown() override {
        DocumentTools::setUnpackedSizeLimit(kUnpackedLimit);
        DocumentTools::setChildMemoryLimit(kMemoryLimit);
        DocumentTools::setChildTimeLimit(kTimeLimit);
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

    // The same archive with every header saying each member unpacks to 100
    // bytes: the directory's sum looks harmless, the data is not.
    std::string lyingZip(const std::string& name, const std::string& member, int megabytes) {
        const std::string path = zipBomb(name, member, megabytes);
        python("import struct\n"
               "data = bytearray(open(" + pyString(path) + ", 'rb').read())\n"
               "for signature, at in ((b'PK\\x03\\x04', 22), (b'PK\\x01\\x02', 24)):\n"
               "    i = data.find(signature)\n"
               "    while i >= 0:\n"
               "        data[i + at:i + at + 4] = struct.pack('<I', 100)\n"
               "        i = data.find(signature, i + 4)\n"
               "open(" + pyString(path) + ", 'wb').write(data)\n");
        return path;
    }

    static constexpr uint64_t kUnpackedLimit = uint64_t(256) << 20;
    static constexpr size_t kMemoryLimit = size_t(2) << 30;
    const std::chrono::milliseconds kTimeLimit = DocumentTools::childTimeLimit();
};

TEST_F(ChildBombs, ZipBombsAreRefusedBeforeAnyProgramOpensThemWhateverTheirHeadersSay) {
    DocumentTools::setUnpackedSizeLimit(uint64_t(16) << 20);
    // Any program that starts would leave this mark.
    const std::string mark = work.file("ran");
    const std::string marker = fakeProgram("marker", "touch " + mark + "; exit 1");
    ProgramPaths::ScopedOverride python("python3", marker), pandoc("pandoc", marker), soffice("soffice", marker);
    using Verdict = ZipDirectory::Unpacking::Verdict;
    for (bool lying : {false, true}) {
        for (const char* name : {"bomb.docx", "bomb.odt"}) {
            const std::string member = std::string(name) == "bomb.docx" ? "word/document.xml" : "content.xml";
            const std::string bomb = lying ? lyingZip(name, member, 40) : zipBomb(name, member, 40);
            EXPECT_LT(std::filesystem::file_size(bomb), 1u << 20) << name;
            const auto unpacking = ZipDirectory::unpacked(bomb, uint64_t(16) << 20);
            EXPECT_EQ(unpacking.verdict, Verdict::tooLarge) << name << " lying " << lying;
            // Counting stops soon after the budget, not at the end of the data.
            EXPECT_LT(unpacking.bytes, uint64_t(17) << 20) << name;
            const std::string expected = "error: " + bomb + " unpacks to more than the 16 MB the document tools read";
            EXPECT_EQ(DocumentTools::extract(bomb, 1000), expected) << lying;
            EXPECT_EQ(DocumentTools::convert(bomb, "txt", std::nullopt), expected) << lying;
        }
        // Within the budget the real size is counted, not the declared one.
        const auto small = ZipDirectory::unpacked(lying ? lyingZip("small.docx", "word/document.xml", 2)
                                                        : zipBomb("small.docx", "word/document.xml", 2),
                                                  uint64_t(16) << 20);
        EXPECT_EQ(small.verdict, Verdict::fits);
        EXPECT_GT(small.bytes, uint64_t(2) << 20);
        EXPECT_LT(small.bytes, uint64_t(3) << 20);
    }
    EXPECT_FALSE(std::filesystem::exists(mark));
    // Not a zip archive at all: the converter answers as ever.
    EXPECT_EQ(ZipDirectory::unpacked(work.write("plain.docx", "not a zip"), 1 << 20).verdict, Verdict::notAZip);
}

// Size alone refuses nothing: the time and memory limits bound the readers.
TEST_F(ChildBombs, LargeDocumentsAreReadWhateverTheirSize) {
    // A valid one-page PDF whose header comment is padded to 150 MB; the
    // cross-reference offsets count the padding.
    const std::string pdf = work.file("large.pdf");
    python("pad = 150 << 20\n"
           "objs = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',\n"
           "        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R'\n"
           "        b' /Resources << /Font << /F1 5 0 R >> >> >>', None,\n"
           "        b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']\n"
           "text = b'BT /F1 12 Tf 10 50 Td (Large but ordinary) Tj ET'\n"
           "objs[3] = b'<< /Length %d >>\\nstream\\n' % len(text) + text + b'\\nendstream'\n"
           "with open(" + pyString(pdf) + ", 'wb') as f:\n"
           "    f.write(b'%PDF-1.4\\n%')\n"
           "    for _ in range(pad >> 20):\n"
           "        f.write(b' ' * (1 << 20))\n"
           "    f.write(b'\\n')\n"
           "    offsets = []\n"
           "    for n, body in enumerate(objs, 1):\n"
           "        offsets.append(f.tell())\n"
           "        f.write(b'%d 0 obj\\n' % n + body + b'\\nendobj\\n')\n"
           "    xref = f.tell()\n"
           "    f.write(b'xref\\n0 %d\\n0000000000 65535 f \\n' % (len(objs) + 1))\n"
           "    for o in offsets:\n"
           "        f.write(b'%010d 00000 n \\n' % o)\n"
           "    f.write(b'trailer\\n<< /Size %d /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n' % (len(objs) + 1, xref))\n");
    ASSERT_GT(std::filesystem::file_size(pdf), uint64_t(150) << 20);
    EXPECT_EQ(text::trimmed(DocumentTools::extract(pdf, 1000)), "Large but ordinary");

    // A large file of a kind no converter knows is read as text.
    const std::string data = work.write("large.dat", "notes\n");
    std::filesystem::resize_file(data, uint64_t(150) << 20);
    EXPECT_EQ(DocumentTools::extract(data, 5), "notes\n…[truncated " + std::to_string((uint64_t(150) << 20) - 5) + " bytes]");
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

// A program whose helpers each stay within their own address space but
// together hold more than the group may: the whole group is killed at the
// bound, and the answer says why.
TEST_F(ChildBombs, AProgramWhoseHelpersTogetherOutgrowTheLimitIsKilledWhole) {
    DocumentTools::setChildMemoryLimit(size_t(256) << 20);
    const std::string helpers = fakeProgram(
        "helpers", "for i in 1 2 3 4; do /usr/bin/python3 -c \"import time; x = b'a' * (80 << 20); time.sleep(600)\" & done; wait");
    const ProcessRunResult r = ChildProgram::run(helpers, {});
    EXPECT_TRUE(r.outOfMemory);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(ChildProgram::outOfMemoryText(r, "soffice"), "error: soffice ran out of memory (its limit is 256 MB)");
    EXPECT_EQ(ChildProgram::failureText(r, "soffice", "error: soffice: "), ChildProgram::outOfMemoryText(r, "soffice"));
}

// One tool call's programs share its time limit: a fall-back after a
// converter that used it all up gets none of its own.
TEST_F(ChildBombs, ProgramsOfOneCallShareItsTimeLimit) {
    DocumentTools::setChildTimeLimit(std::chrono::seconds(3));
    const std::string slow = fakeProgram("slow", "exec sleep 600");
    const std::string brief = fakeProgram("brief", "exec sleep 1");
    {
        ChildProgram::CallDeadline call;
        EXPECT_TRUE(ChildProgram::run(slow, {}).timedOut);
        EXPECT_TRUE(ChildProgram::run(brief, {}).timedOut) << "the call's time was up";
    }
    // A new call has its whole limit again.
    ChildProgram::CallDeadline next;
    EXPECT_TRUE(ChildProgram::run(brief, {}).succeeded());
}

// A text file of NUL bytes (a sparse file, a disk image) is no text: it is
// refused with the reason, not handed over as the bytes.
TEST_F(ChildBombs, AFileOfNulBytesIsRefusedWithTheReason) {
    const std::string sparse = work.write("sparse.txt", "");
    std::filesystem::resize_file(sparse, uint64_t(10) << 30);
    EXPECT_EQ(DocumentTools::extract(sparse, 80000),
              "error: no text in " + sparse +
                  ": 80000 of 80000 characters are control characters (a binary file, or one of NUL bytes?)");
    // Text with a few stray controls still reads.
    const std::string notes = work.write("notes.txt", std::string("a\0b\ttab\n", 8));
    EXPECT_EQ(DocumentTools::extract(notes, 100), std::string("a\0b\ttab\n", 8));
}

} // namespace
} // namespace vivirov
