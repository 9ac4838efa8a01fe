#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"
#include "VivirovVizivurad/Views/Settings/AddCustomProviderForm.h"

namespace vivirov::test {
namespace {

using namespace providerinput;

// The form checks what the store will keep: a field of a pasted line break
// alone is empty there too.
TEST(AddFormInput, ValidOnlyForWhatTheStoreKeeps) {
    struct Case {
        QString name, base, model, key;
        bool valid;
    } cases[] = {
        {"Groq", "https://api.groq.com/openai/v1", "llama", "", true},
        {"Groq", " https://api.groq.com/openai/v1// ", "llama", " sk-1 ", true},
        {"  ", "https://x.example/v1", "m", "", false},
        {"N", "https://x.example/v1", "\t", "", false},
        {"\n", "https://x.example/v1", "m", "", false},
        {"N", "\n", "m", "", false},
        {"N", "x.example/v1", "m", "", false},
        {"N", "https://x.example/v1", "m", "two words", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddCustomProviderForm::valid(c.name, c.base, c.model, c.key), c.valid)
            << c.name.toStdString() << "|" << c.base.toStdString() << "|" << c.model.toStdString();
    EXPECT_EQ(AddCustomProviderForm::problem("", ""), std::nullopt) << "nothing typed is no error";
    EXPECT_EQ(AddCustomProviderForm::problem("localhost:1234", ""), std::optional<std::string>(kBadScheme));
}

} // namespace
} // namespace vivirov::test
