// The sampling page over a real router: it shows what the router holds, and
// says so when the environment decides the answer limit instead of the page.
#include <QLabel>
#include <QSlider>

#include "VivirovVizivurad/Views/Settings/SamplerSettingsView.h"
#include "tests/Router/RouterFixture.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"

namespace vivirov::test {
namespace {

class SamplerPage : public RouterFixture {
protected:
    void SetUp() override {
        qtApp();
        RouterFixture::SetUp();
    }
    static bool showsText(const QWidget& page, const QString& part) {
        for (QLabel* label : page.findChildren<QLabel*>())
            if (!label->isHidden() && label->text().contains(part)) return true;
        return false;
    }
};

TEST_F(SamplerPage, FollowsTheRouterAndNamesAnAnswerLimitSetInTheEnvironment) {
    ScopedEnv env("VIVIROV_VM_NPREDICT", std::nullopt);
    auto router = launch();
    {
        SamplerSettingsView page(*router);
        EXPECT_FALSE(showsText(page, "VIVIROV_VM_NPREDICT"));
        SamplingValues values;
        values.topK = 7;
        values.tokenLimit = 1024;
        router->setSampling(values);
        using Field = SamplerSettingsView::Field;
        EXPECT_EQ(page.valueLabel(Field::topK)->text(), "7");
        EXPECT_EQ(page.slider(Field::topK)->value(), 7);
        EXPECT_EQ(page.valueLabel(Field::tokenLimit)->text(), "1024");
        EXPECT_TRUE(page.slider(Field::tokenLimit)->isEnabled());
    }
    env.set("VIVIROV_VM_NPREDICT", "10000");
    SamplerSettingsView page(*router);
    EXPECT_TRUE(showsText(page, "VIVIROV_VM_NPREDICT is set: answers are limited to 8192 tokens"));
}

} // namespace
} // namespace vivirov::test
