#pragma once
// An Xvfb of the test's own on a free display number, ended with the object.
#include <QProcess>
#include <QStringList>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/TiedToTest.h"

namespace vivirov::test {

class PrivateXServer {
public:
    // `extensions` are added to the server's ("XTEST", "GLX", ...).
    explicit PrivateXServer(const QStringList& extensions) {
        tieToTest(server_);
        for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
            const int number = 200 + (getpid() + attempt * 37) % 700;
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(socket)) continue;
            QStringList arguments{QStringLiteral(":%1").arg(number), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
            for (const QString& extension : extensions) arguments << "+extension" << extension;
            server_.start("/usr/bin/Xvfb", arguments);
            if (!server_.waitForStarted(5000)) continue;
            for (int i = 0; i < 100 && !std::filesystem::exists(socket) && server_.state() == QProcess::Running; ++i)
                usleep(50000);
            if (std::filesystem::exists(socket)) display_ = ":" + std::to_string(number);
            else server_.kill(), server_.waitForFinished();
        }
    }
    ~PrivateXServer() {
        server_.terminate();
        server_.waitForFinished(5000);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":N", or empty when no server started.
    const std::string& display() const { return display_; }

private:
    QProcess server_;
    std::string display_;
};

} // namespace vivirov::test
