/*
 * Tests the Appearance store and the drawing helpers around it. The store cases check how it
 * starts from stored settings and VIVIROV_* environment overrides, and which values it accepts,
 * rejects and writes back. They also check that every setter and reset raises the revision and
 * that saves reach the file without the event loop. Further cases check the ThemeSnapshot fonts,
 * the Theme spring, GenerationPhase parsing, Symbols pixmaps, the fill of a raised card, and
 * AmbientRate's detection of software renderers. Each Store gives a case its own temporary
 * settings file, and its get flushes pending saves before it reads.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QSettings>
#include <QTemporaryDir>

#include "VivirovVizivurad/Views/Appearance/AmbientRate.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Status/GenerationPhase.h"
#include "VivirovVizivurad/Views/Appearance/RefinedElevation.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Settings/ElevatedCard.h"
#include "tests/support/QtHarness.h"
#include "tests/support/WaitUntil.h"

using namespace vivirov;


// Every glyph as wide as every other: what a code face must give. (Qt's own
// fixed-pitch flag is wrong for some monospace families fontconfig picks.)
static bool hasFixedAdvance(const QFont& font) {
    // Advances are compared as floats, so a face with any difference between a narrow and a wide
    // glyph fails.
    QFontMetricsF metrics(font);
    return metrics.horizontalAdvance(QLatin1Char('i')) == metrics.horizontalAdvance(QLatin1Char('W'));
}

namespace {
// Each Store owns a temporary directory that is removed with it; settings() opens a fresh
// QSettings on the same file on each call.
struct Store {
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/settings.ini"; }
    std::unique_ptr<QSettings> settings() const { return std::make_unique<QSettings>(path(), QSettings::IniFormat); }
    // The temporary QSettings is destroyed at the end of the statement, which writes the value out
    // before the Appearance under test reads it.
    void put(const QString& key, const QVariant& value) const { settings()->setValue(key, value); }
    // Asks for the saves on their way first, as a reader in the app would.
    QVariant get(const QString& key) const {
        Appearance::flushWrites();
        return settings()->value(key);
    }
    // What the file holds on disk, read past the process's settings cache.
    QByteArray onDisk() const {
        QFile file(path());
        // An empty array while the file does not exist yet, so a poll can keep retrying.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QProcessEnvironment env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    QProcessEnvironment e;
    // HOME keeps this environment different from the default-constructed one used by the "empty
    // environment" case.
    e.insert("HOME", "/nowhere");  // a non-empty environment
    for (auto [k, v] : vars) e.insert(k, v);
    return e;
}
} // namespace

TEST(Appearance, StartUpFromStoredValuesAndOverrides) {
    test::qtApp();
    // An invalid stored value means nothing is written. The revision counts accepted overrides,
    // and themeAfter is what the file holds for the theme key once start-up is done. The cases
    // show that scales must lie in 0.8 to 1.5 inclusive (0.79 and 1.51 give 1.0). They also show
    // that theme names must be lowercase, and that " 1.25", "1.25x", "nan" and "2" are all
    // rejected.
    const struct {
        const char* name;
        QVariant storedTheme, storedScale;
        QProcessEnvironment environment;
        ThemeKind theme;
        double scale;
        int revision;
        QVariant themeAfter;
    } cases[] = {
        {"nothing stored", {}, {}, env({}), ThemeKind::midnight, 1.0, 0, {}},
        {"too small", {}, 0.79, env({}), ThemeKind::midnight, 1.0, 0, {}},
        {"too large", {}, 1.51, env({}), ThemeKind::midnight, 1.0, 0, {}},
        {"lower end", {}, 0.8, env({}), ThemeKind::midnight, 0.8, 0, {}},
        {"upper end", "aurora", 1.5, env({}), ThemeKind::aurora, 1.5, 0, {"aurora"}},
        {"capitalised theme", "Solar", {}, env({}), ThemeKind::midnight, 1.0, 0, {"Solar"}},
        {"theme override", {}, {}, env({{"VIVIROV_THEME", "solar"}}), ThemeKind::solar, 1.0, 1, {"solar"}},
        {"bad theme override", {}, {}, env({{"VIVIROV_THEME", "Solar"}}), ThemeKind::midnight, 1.0, 0, {}},
        {"scale override", {}, {}, env({{"VIVIROV_FONTSCALE", "1.25"}}), ThemeKind::midnight, 1.25, 1, {"midnight"}},
        {"scale out of range", {}, {}, env({{"VIVIROV_FONTSCALE", "2"}}), ThemeKind::midnight, 1.0, 0, {}},
        {"scale not a number", {}, {}, env({{"VIVIROV_FONTSCALE", "nan"}}), ThemeKind::midnight, 1.0, 0, {}},
        {"scale leading blank", {}, {}, env({{"VIVIROV_FONTSCALE", " 1.25"}}), ThemeKind::midnight, 1.0, 0, {}},
        {"scale trailing letter", {}, {}, env({{"VIVIROV_FONTSCALE", "1.25x"}}), ThemeKind::midnight, 1.0, 0, {}},
        {"empty environment ignores nothing stored", {}, {}, QProcessEnvironment(), ThemeKind::midnight, 1.0, 0, {}},
        {"three overrides", {}, {}, env({{"VIVIROV_THEME", "kimi"}, {"VIVIROV_FONT", "serif"}, {"VIVIROV_FONTSCALE", "0.9"}}),
         ThemeKind::kimi, 0.9, 3, {"kimi"}},
    };
    for (const auto& c : cases) {
        Store store;
        if (c.storedTheme.isValid()) store.put(Appearance::kTheme, c.storedTheme);
        if (c.storedScale.isValid()) store.put(Appearance::kScale, c.storedScale);
        Appearance appearance(store.settings(), c.environment);
        EXPECT_EQ(appearance.theme(), c.theme) << c.name;
        EXPECT_DOUBLE_EQ(appearance.fontScale(), c.scale) << c.name;
        EXPECT_EQ(appearance.revision(), c.revision) << c.name;
        EXPECT_EQ(store.get(Appearance::kTheme), c.themeAfter) << c.name;
        // The shared palette follows the theme chosen at start-up, whatever that theme came from.
        EXPECT_EQ(ThemeSnapshot::palette, ThemePalette::of(c.theme)) << c.name;
        // With no accepted override, a stored scale is left as written, even an out-of-range 0.79
        // that was ignored.
        if (c.storedScale.isValid() && c.revision == 0) {
            EXPECT_EQ(store.get(Appearance::kScale), c.storedScale) << c.name << ": not rewritten";
        }
    }
}

TEST(Appearance, WritesSaveAndRaiseTheRevision) {
    test::qtApp();
    Store store;
    Appearance appearance(store.settings(), env({{"VIVIROV_THEME", "solar"}}));
    // An accepted override is stored: a later start without it keeps it.
    EXPECT_EQ(Appearance(store.settings(), env({})).theme(), ThemeKind::solar);

    const int before = appearance.revision();
    appearance.setTheme(ThemeKind::solar);  // the same theme still saves and applies
    EXPECT_EQ(appearance.revision(), before + 1);
    appearance.setFamily(FontKind::mono);
    appearance.setFontScale(1.5);
    EXPECT_EQ(ThemeSnapshot::family, FontKind::mono);
    EXPECT_DOUBLE_EQ(ThemeSnapshot::scale, 1.5);
    EXPECT_EQ(store.get(Appearance::kFamily).toString(), QStringLiteral("mono"));

    appearance.reset();
    // The three setters took the revision to before + 3, so reset adds three more, one for each
    // setting.
    EXPECT_EQ(appearance.revision(), before + 6);
    EXPECT_EQ(store.get(Appearance::kTheme).toString(), QStringLiteral("midnight"));
    // The default family is written as "sf".
    EXPECT_EQ(store.get(Appearance::kFamily).toString(), QStringLiteral("sf"));
    EXPECT_DOUBLE_EQ(store.get(Appearance::kScale).toDouble(), 1.0);
}

TEST(Appearance, SavesReachTheDiskWithoutTheEventLoopAndTheLastOfABurstWins) {
    test::qtApp();
    Store store;
    Appearance appearance(store.settings(), env({}));
    // A slider drag, then a theme: the GUI thread never returns to its
    // event loop, and nobody asks for a flush.
    for (int step = 0; step <= 70; ++step) appearance.setFontScale(0.8 + step * 0.01);
    appearance.setTheme(ThemeKind::kimi);
    EXPECT_TRUE(test::waitUntil([&] {
        const QByteArray file = store.onDisk();
        return file.contains("vivirov.appearance.theme=kimi") && file.contains("vivirov.appearance.fontScale=1.5");
    })) << store.onDisk().toStdString();

    // Another writer's later choice is what a new reader sees.
    appearance.setTheme(ThemeKind::solar);
    appearance.setFamily(FontKind::serif);
    // A new reader on the file must see solar and serif even though this test never calls
    // flushWrites after those two writes.
    Appearance reopened(store.settings(), env({}));
    EXPECT_EQ(reopened.theme(), ThemeKind::solar);
    EXPECT_EQ(reopened.family(), FontKind::serif);
    EXPECT_DOUBLE_EQ(reopened.fontScale(), 1.5);
}

TEST(ThemeSnapshot, UiFontFollowsFamilyAndScaleInPixels) {
    test::qtApp();
    ThemeSnapshot::family = FontKind::sf;
    ThemeSnapshot::scale = 1.0;
    QFont font = ThemeSnapshot::ui(13, QFont::Normal, FontDesign::monospaced);
    // At scale 1.0 the size passes through unchanged as a pixel size.
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_TRUE(hasFixedAdvance(font));
    ThemeSnapshot::family = FontKind::serif;
    font = ThemeSnapshot::ui(13, QFont::Normal, FontDesign::monospaced);
    // With the serif family, even a monospaced request gets the Serif style hint.
    EXPECT_EQ(font.styleHint(), QFont::Serif);
    ThemeSnapshot::scale = 1.5;
    // 10 px × 1.5 = 15 px.
    EXPECT_EQ(ThemeSnapshot::ui(10, QFont::Bold, FontDesign::standard).pixelSize(), 15);
    ThemeSnapshot::family = FontKind::sf;
    ThemeSnapshot::scale = 1.0;
}

TEST(Theme, SpringSettlesWithOneSmallOvershoot) {
    QEasingCurve spring = Theme::spring();
    EXPECT_DOUBLE_EQ(spring.valueForProgress(0), 0);
    EXPECT_DOUBLE_EQ(spring.valueForProgress(1), 1);
    double peak = 0;
    // The curve is sampled at 101 points from 0 to 1 to find its highest value.
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, spring.valueForProgress(i / 100.0));
    EXPECT_GT(peak, 1.0);    // damping 0.86 overshoots a little
    EXPECT_LT(peak, 1.01);
    // The duration is checked to within 5 ms of 537.
    EXPECT_NEAR(Theme::springDurationMs(), 537, 5);
    EXPECT_EQ(Theme::danger(), QColor::fromRgbF(0.95f, 0.32f, 0.36f));
}

TEST(GenerationPhase, RawValuesAndLabels) {
    EXPECT_EQ(generationPhaseFromRaw("generating"), GenerationPhase::generating);
    EXPECT_EQ(label(GenerationPhase::thinking), QStringLiteral("THINKING"));
    // Raw names are matched exactly, so a capitalised "Idle" gives no value.
    EXPECT_FALSE(generationPhaseFromRaw("Idle").has_value());
}

TEST(Symbols, DrawsKnownNamesInTheAskedColour) {
    test::qtApp();
    for (const char* name : {"atom", "globe", "photo.artframe", "point.topleft.down.curvedto.point.bottomright.up",
                             "doc.richtext", "xmark", "eye", "checkmark", "doc.on.doc", "paintpalette.fill"})
        EXPECT_TRUE(Symbols::has(name)) << name;
    EXPECT_FALSE(Symbols::has("no.such.symbol"));
    // An unknown name gives a null pixmap.
    EXPECT_TRUE(Symbols::pixmap("no.such.symbol", 16, Qt::red).isNull());

    const QImage image = Symbols::pixmap("stop.fill", 32, QColor(255, 0, 0)).toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only fully opaque pixels are checked, so partly transparent edge pixels may differ;
            // each opaque one must be exactly the asked red.
            if (c.alpha() == 255) {
                EXPECT_EQ(c.rgb(), QColor(255, 0, 0).rgb());
                ++red;
            }
        }
    // More than 100 of the 1024 pixels in a 32 × 32 image must be opaque.
    EXPECT_GT(red, 100);
}

TEST(RefinedElevation, OutlineIsTheRingOrFaintPrimary) {
    const QColor primary(240, 240, 240);
    const RefinedElevation plain{16, std::nullopt, 0.5};
    QColor faint = primary;
    faint.setAlphaF(0.09f);
    // With no ring, the outline is the primary colour at alpha 0.09.
    EXPECT_EQ(plain.outlineColor(primary), faint);
    const QColor ring(10, 200, 30, 128);
    const RefinedElevation ringed{12, ring, 1};
    // A ring colour is returned unchanged, alpha included.
    EXPECT_EQ(ringed.outlineColor(primary), ring);
}

namespace {
// Black and white stripes a pixel apart: anything of them that shows through
// a card breaks its fill into two colours.
class Stripes : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        // One-pixel black columns every other pixel over white.
        for (int x = 0; x < width(); x += 2) painter.fillRect(x, 0, 1, height(), Qt::black);
    }
};

// Rec. 709 luma weights on 0–255 channels, so white is 255 and black is 0.
double luminance(QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); }
} // namespace

// A raised card over a busy background, in a light and in a dark window: its
// inside is one colour of the window's own lightness (nothing behind shows
// through), and its text stands out from that fill.
TEST(RefinedElevation, ACardIsOneFillOfTheWindowsLightnessWithReadableText) {
    test::qtApp();
    struct Window {
        const char* name;
        QColor window, text;
        bool light;
    };
    for (const Window& look : {Window{"light", QColor(239, 239, 239), QColor(0, 0, 0), true},
                               Window{"dark", QColor(30, 30, 32), QColor(236, 236, 236), false}}) {
        SCOPED_TRACE(look.name);
        Stripes behind;
        QPalette palette = behind.palette();
        palette.setColor(QPalette::Window, look.window);
        palette.setColor(QPalette::WindowText, look.text);
        behind.setPalette(palette);
        behind.resize(300, 140);
        // The card and its layout and label are children of behind, so they are destroyed with it
        // each turn.
        auto* card = new ElevatedCard(&behind);
        card->setGeometry(20, 20, 260, 100);
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(24, 24, 24, 24);
        auto* label = new QLabel(QStringLiteral("Model  Endpoint  MMMM"), card);
        rows->addWidget(label);

        // The label is hidden so that the fill check sees only the card.
        label->hide();
        const QImage bare = behind.grab().toImage();
        // The card sits at (20, 20) and is 260 × 100; the sample is inset 16 px on each side to
        // stay clear of its edges, leaving 228 × 68.
        const QRect inside(20 + 16, 20 + 16, 260 - 32, 100 - 32);
        // Every other inside pixel must equal this top-left one.
        const QRgb fill = bare.pixel(inside.topLeft());
        int stray = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) stray += bare.pixel(x, y) != fill;
        EXPECT_EQ(stray, 0) << "the stripes behind show through the card";
        // The fill must be above 200 luma in the light window and below 70 in the dark one.
        if (look.light) EXPECT_GT(luminance(fill), 200) << QColor(fill).name().toStdString();
        else EXPECT_LT(luminance(fill), 70) << QColor(fill).name().toStdString();

        label->show();
        const QImage withText = behind.grab().toImage();
        double contrast = 0;
        // The label's rectangle in behind's coordinates, matching the grabbed image.
        const QRect text(label->mapTo(&behind, QPoint(0, 0)), label->size());
        for (int y = text.top(); y <= text.bottom(); ++y)
            for (int x = text.left(); x <= text.right(); ++x)
                contrast = std::max(contrast, std::abs(luminance(withText.pixel(x, y)) - luminance(fill)));
        // The darkest or brightest text pixel must differ from the fill by more than 150 luma.
        EXPECT_GT(contrast, 150) << "the text barely differs from the card's fill";
    }
}

// Ambient loops slow down only where Mesa rasterises on the processor.
TEST(AmbientRate, SoftwareRenderersSlowAmbientLoops) {
    // Hardware names that mention LLVM or Mesa must not count as software, and an empty name is
    // not software.
    const std::pair<const char*, bool> renderers[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa Software Rasterizer", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
        {"", false},
    };
    for (const auto& [name, software] : renderers) EXPECT_EQ(AmbientRate::isSoftwareName(name), software) << name;
    AmbientRate::overrideSoftware(1);
    EXPECT_EQ(AmbientRate::frameMillis(16), AmbientRate::softwareFrameMillis);
    // With software forced, 16 ms becomes softwareFrameMillis while 250 ms stays, so the software
    // case only ever lengthens an interval.
    EXPECT_EQ(AmbientRate::frameMillis(250), 250) << "a loop already slower keeps its rate";
    AmbientRate::overrideSoftware(0);
    // With software forced off, the asked interval passes through unchanged.
    EXPECT_EQ(AmbientRate::frameMillis(16), 16);
    AmbientRate::overrideSoftware(-1);
}
