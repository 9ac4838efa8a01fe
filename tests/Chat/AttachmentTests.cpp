/*
 * Tests attachment handling at three levels. The vision preprocessor scales images and turns them
 * into RGB bytes; the Attachments loader sorts dropped paths into texts, images and refused names
 * and words the refusal notice. The controller ingests drops without blocking, keeps pending files
 * until a send, and puts the sent files' contents ahead of the typed text in the prompt. The user
 * row itself keeps only the text and the file names, and this is checked in the rows, the stored
 * rows and the recorded request bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QString>

#include "VivirovVizivurad/Core/Chat/Attachments.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Chat/VisionPreprocessor.h"
#include "tests/Chat/BuiltController.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

// Saves a solid-colour ARGB PNG of the given size under the temp dir and returns its path; a
// failed save fails the calling test without stopping it.
std::string writePNG(const TempDir& dir, const std::string& name, int width, int height,
                     QColor fill = QColor(200, 100, 50)) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    const std::string path = dir.file(name);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
}

TEST(VisionPreprocessor, ScalesTheLongerSideDownToTheTargetAndNeverUp) {
    TempDir dir;
    // The longer side is brought to 336 and the other side scaled by the same factor, never below
    // 1 pixel: 1000x500 gives 336x168 and 10000x1 gives 336x1, while 200x100 is already smaller
    // and stays as it is.
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {{1000, 500, 336, 168}, {200, 100, 200, 100}, {10000, 1, 336, 1}, {1, 10000, 1, 336}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto image = Attachments::loadImage(writePNG(dir, "shot.png", c.width, c.height));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.expectedWidth);
        EXPECT_EQ(image->height, c.expectedHeight);
        // Three bytes per pixel, with no row padding.
        EXPECT_EQ(image->rgb.size(), size_t(c.expectedWidth) * c.expectedHeight * 3);
        EXPECT_EQ(image->image.width(), c.width); // the unscaled image travels along
        EXPECT_EQ(image->name, "shot.png");
    }
    // 336 x 168 x 3 = 169344 bytes for the 1000x500 picture.
    EXPECT_EQ(Attachments::loadImage(writePNG(dir, "wide.png", 1000, 500))->rgb.size(), 169344u);
}

TEST(VisionPreprocessor, KeepsColourOrderAndDrawsTransparencyAsBlack) {
    QImage opaque(4, 4, QImage::Format_ARGB32);
    opaque.fill(QColor(200, 100, 50));
    auto solid = VisionPreprocessor::process(opaque, "solid");
    ASSERT_TRUE(solid);
    // The first pixel's bytes come out in red, green, blue order, the same values the image was
    // filled with.
    EXPECT_EQ((std::vector<uint8_t>(solid->rgb.begin(), solid->rgb.begin() + 3)), (std::vector<uint8_t>{200, 100, 50}));

    QImage clear(4, 4, QImage::Format_ARGB32);
    clear.fill(QColor(255, 255, 255, 0));
    auto black = VisionPreprocessor::process(clear, "clear");
    ASSERT_TRUE(black);
    // A white pixel with zero alpha yields 0,0,0: the colour under a transparent pixel is not
    // kept.
    EXPECT_TRUE(std::all_of(black->rgb.begin(), black->rgb.end(), [](uint8_t b) { return b == 0; }));

    // A null image yields no result rather than a zero-sized one.
    EXPECT_FALSE(VisionPreprocessor::process(QImage(), "empty"));
}

TEST(Attachments, LoadsByLowerCasedExtensionAndRefusesWhatItCannotRead) {
    TempDir dir;
    const auto notes = dir.write("NOTES.MD", "# plan\n");
    const auto photo = writePNG(dir, "PHOTO.PNG", 20, 10);
    const auto zip = dir.write("archive.zip", "PK");
    // Exactly eight bytes are taken, so every embedded byte reaches the file; the loader cannot
    // read them as text and refuses it.
    const auto badText = dir.write("bad.txt", std::string("ok \xC3\x28 no", 8));
    const auto fakeHeic = dir.write("IMG_1.HEIC", "not an image any plugin reads");
    const auto missing = dir.file("gone.py");
    // One byte over the text limit is enough to be refused.
    const auto huge = dir.write("huge.txt", std::string(Attachments::maxTextBytes + 1, 'a'));

    // NOTES.MD and PHOTO.PNG load although their extensions are upper case; refused entries come
    // back in input order as bare file names, without the directory.
    auto batch = Attachments::load({notes, zip, photo, badText, fakeHeic, missing, huge});
    ASSERT_EQ(batch.texts.size(), 1u);
    EXPECT_EQ(batch.texts[0].name, "NOTES.MD");
    EXPECT_EQ(batch.texts[0].content, "# plan\n");
    ASSERT_EQ(batch.images.size(), 1u);
    EXPECT_EQ(batch.images[0].name, "PHOTO.PNG");
    EXPECT_EQ(batch.refused,
              (std::vector<std::string>{"archive.zip", "bad.txt", "IMG_1.HEIC", "gone.py", "huge.txt"}));
}

TEST(Attachments, NoticeNamesAtMostTwoRefusedFiles) {
    const std::string tail = " \xE2\x80\x94 code, text & images only";
    // No refused files gives no notice at all.
    EXPECT_FALSE(Attachments::refusedNotice({}));
    EXPECT_EQ(Attachments::refusedNotice({"a.zip"}), "Can't attach a.zip" + tail);
    EXPECT_EQ(Attachments::refusedNotice({"a.zip", "b.pdf"}), "Can't attach a.zip, b.pdf" + tail);
    // Past two names the rest are only counted: three names give +1 more, five give +3 more.
    EXPECT_EQ(Attachments::refusedNotice({"a.zip", "b.pdf", "c.dmg"}), "Can't attach a.zip, b.pdf +1 more" + tail);
    EXPECT_EQ(Attachments::refusedNotice({"a", "b", "c", "d", "e"}), "Can't attach a, b +3 more" + tail);
}

using ControllerAttachments = BuiltController;

TEST_F(ControllerAttachments, DropsAttachInOrderAndNameTheRefused) {
    const auto first = dir.write("a.py", "print(1)\n");
    const auto second = dir.write("b.txt", "two");
    // ingest finishes later, hence the wait below; the zip is refused and named in the notice, and
    // the picture goes to the image list, not the file list.
    vm->ingest({first, dir.write("one.zip", "PK"), writePNG(dir, "pic.png", 40, 20)});
    vm->ingest({second});
    ASSERT_TRUE(qtWaitUntil([&] { return vm->attachments().size() == 2; }));
    // The two ingest calls keep their order in the file list.
    EXPECT_EQ(vm->attachments()[0].name, "a.py");
    EXPECT_EQ(vm->attachments()[1].name, "b.txt");
    ASSERT_EQ(vm->imageAttachments().size(), 1u);
    EXPECT_EQ(vm->attachNotice(), "Can't attach one.zip \xE2\x80\x94 code, text & images only");

    // Direct calls drop what they refuse without a word.
    vm->addAttachment(dir.write("c.zip", "PK"));
    // A markdown file passed as an image is dropped, like the zip above.
    vm->addImageAttachment(dir.write("d.md", "text"));
    vm->addAttachment(dir.write("e.md", "three"));
    ASSERT_TRUE(qtWaitUntil([&] { return vm->attachments().size() == 3; }));
    EXPECT_EQ(vm->attachments()[2].name, "e.md");
    EXPECT_EQ(vm->imageAttachments().size(), 1u);
    // The notice still names only the refusal from ingest.
    EXPECT_EQ(vm->attachNotice(), "Can't attach one.zip \xE2\x80\x94 code, text & images only");
}

using AttachedTurn = TurnFixture;

// A file taken off the list stays out of the prompt; the files sent go into
// the prompt ahead of the text and stand with the user row, which holds (and
// stores) the typed text alone, and every later turn's history still has
// them. A picture, which no path sends, stays on its row as a chip that says
// so. The local-server and the agentic path both.
TEST_F(AttachedTurn, SentFilesGoAheadOfTheTextAndStandWithTheirRow) {
    // One keyless local server in ask mode and one OpenAI-compatible provider in agent mode, each
    // run through the same steps.
    struct Case {
        const char* provider;
        AgentMode mode;
    } cases[] = {{"rizeru-local", AgentMode::ask}, {"openai-compat", AgentMode::agent}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // Drops the previous case's controller before the provider variable changes; the local vm
        // below shadows the member.
        vm.reset();
        env.set("VIVIROV_PROVIDER", c.provider);
        auto& vm = build();
        vm.setAgentMode(c.mode);
        enqueue(sseStream({sseContent("Read them."), sseFinish("stop", 1, 1)}));
        enqueue(sseStream({sseContent("Again."), sseFinish("stop", 1, 1)}));
        // Requests recorded before this case, so the count below checks that exactly one more was
        // sent for this turn.
        const size_t asked = chatRequests().size();

        vm.ingest({dir.write("a.txt", "x"), dir.write("b.md", "y"), dir.write("c.py", "z")});
        ASSERT_TRUE(qtWaitUntil([&] { return vm.attachments().size() == 3; }));
        // Removes b.md, so only a.txt and c.py are sent.
        vm.removeAttachment(vm.attachments()[1].id);
        vm.removeAttachment(UUID::random()); // not pending: nothing changes
        ASSERT_EQ(vm.attachments().size(), 2u);
        vm.setInput("hi");
        vm.send();
        EXPECT_TRUE(vm.attachments().empty()) << "a send empties the list";
        auto& chat = vm.chatContext();
        ASSERT_TRUE(turnEnded(chat));

        const ChatMessage& user = chat.messages().front();
        EXPECT_EQ(user.content, "hi");
        EXPECT_EQ(user.attachedFiles, (std::vector<std::string>{"a.txt", "c.py"}));
        // Each file as a labelled fenced block followed by a blank line, in list order, then the
        // typed text.
        const std::string withFiles = "Attached file a.txt:\n```\nx\n```\n\nAttached file c.py:\n```\nz\n```\n\nhi";
        EXPECT_EQ(stored(chat).front(), "user:hi");
        auto requests = chatRequests();
        ASSERT_EQ(requests.size(), asked + 1);
        EXPECT_EQ(requests.back()["messages"].back()["content"], withFiles);

        // The next prompt goes alone, and the first row keeps its files,
        // also in what the model reads; the picture's chip says it was not sent.
        vm.addPendingImage({UUID::random(), "pic.png", {}, {}, 0, 0});
        // The pending picture has a name but no pixels; it stays listed until the send.
        ASSERT_FALSE(vm.imageAttachments().empty());
        vm.setInput("and now?");
        vm.send();
        ASSERT_TRUE(turnEnded(chat));
        ASSERT_EQ(chat.messages().size(), 4u);
        // The dropped picture shows on the new user row as a chip naming it and saying it was not
        // sent.
        EXPECT_EQ(chat.messages()[2].attachedFiles, std::vector<std::string>{"pic.png \u00B7 picture not sent"});
        EXPECT_TRUE(vm.imageAttachments().empty());
        EXPECT_EQ(chat.messages().front().attachedFiles.size(), 2u);
        const auto sent = chatRequests().back()["messages"];
        EXPECT_EQ(sent.back()["content"], "and now?");
        // The first user message still goes with its file blocks in the history of the second
        // request.
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& m) { return m.value("content", std::string()) == withFiles; }))
            << "the follow-up lost the files";
    }
}

} // namespace
} // namespace vivirov::test
