/*
 * Start-up helpers that check the console environment flags, read this process's resident memory
 * from /proc/self/statm, and build the line logged when the local engine is skipped.
 */
#include "VivirovVizivurad/Core/Support/LaunchSteps.h"

#include <QFile>
#include <QList>

#include <unistd.h>

namespace vivirov {

bool LaunchSteps::isConsoleRoot(const QProcessEnvironment& environment) {
    return environment.value(QStringLiteral("VIVIROV_RUZORAVIR")) == u"1" ||
           environment.value(QStringLiteral("VIVIROV_RUZORAVIR_PROOF")) == u"1";
}

std::optional<std::uint64_t> LaunchSteps::residentBytes(const QByteArray& statm, long pageSize) {
    const QList<QByteArray> fields = statm.simplified().split(' ');
    if (fields.size() < 2 || pageSize <= 0) return std::nullopt;
    bool ok = false;
    // The second statm field counts resident pages; for example, "1000 250 ..." with 4096-byte
    // pages gives 1,024,000 bytes.
    const qulonglong pages = fields[1].toULongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

double LaunchSteps::sampleResidentMegabytes() {
    QFile file(QStringLiteral("/proc/self/statm"));
    // Where the file cannot be opened, sampling gives 0 instead of failing.
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const auto bytes = residentBytes(file.readAll(), ::sysconf(_SC_PAGESIZE));
    return bytes ? megabytes(*bytes) : 0;
}

std::string LaunchSteps::bootstrapSkipLine(const std::string& activeProvider) {
    return "[vizivurad-engine] bootstrap SKIPPED \xE2\x80\x94 " + activeProvider +
           " answers chats, so the in-process engine is not loaded\n";
}

} // namespace vivirov
