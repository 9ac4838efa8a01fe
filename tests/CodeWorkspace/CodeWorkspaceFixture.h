#pragma once
// A workspace model over a temporary folder and a private settings file,
// with its folder chooser and unsaved-changes question answered by the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TempDir.h"

namespace vivirov::test {

class CodeWorkspaceFixture : public ::testing::Test {
protected:
    using Answer = CodeWorkspaceModel::DiscardAnswer;

    void SetUp() override {
        qtApp();
        settings = std::make_unique<QSettings>(QString::fromStdString(dir.file("settings.ini")), QSettings::IniFormat);
    }
    void TearDown() override {
        model.reset();
        settings.reset();
    }

    // A new model over the same settings (a restart of the app).
    CodeWorkspaceModel& makeModel() {
        model.reset();
        probes.clear();
        model = std::make_unique<CodeWorkspaceModel>(
            *settings, [this] { return chosenFolder; },
            [this](const QString& name) {
                asked.push_back(name.toStdString());
                Answer answer = answers.empty() ? Answer::cancel : answers.front();
                if (!answers.empty()) answers.pop_front();
                return answer;
            });
        model->setFollowsWork(followsWork);
        model->setBackgroundProbe([this](const std::string& what) {
            std::lock_guard lock(probeMutex);
            probes.push_back(what);
        });
        return *model;
    }

    // Waits until every queued job has run and its result is applied.
    void settle() {
        model->bgQueue().sync([] {});
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    std::vector<std::string> probesSeen() {
        std::lock_guard lock(probeMutex);
        return probes;
    }
    size_t probeCount(const std::string& what) {
        std::lock_guard lock(probeMutex);
        return size_t(std::count(probes.begin(), probes.end(), what));
    }

    void openFolder(const std::string& path) {
        model->openRecentRoot(path);
        settle();
    }
    void openFile(const std::string& path) {
        model->openRecentFile(path);
        settle();
    }

    TempDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CodeWorkspaceModel> model;
    std::optional<std::string> chosenFolder;
    // Off unless a test is about following changes on disk: the others change
    // files step by step and refresh themselves.
    bool followsWork = false;
    std::deque<Answer> answers;
    std::vector<std::string> asked;
    std::mutex probeMutex;
    std::vector<std::string> probes;
};

} // namespace vivirov::test
