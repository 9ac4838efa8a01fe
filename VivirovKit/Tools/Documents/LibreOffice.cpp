/*
 * Runs soffice headless to convert one file into a caller-given folder, with a profile kept inside
 * that same folder. A conversion counts as done only when the expected output file exists,
 * whatever the exit status says.
 */
#include "VivirovKit/Tools/Documents/LibreOffice.h"

#include <filesystem>

#include "VivirovKit/Support/ProcessRunner.h"
#include "VivirovKit/Tools/Documents/ChildProgram.h"
#include "VivirovKit/Tools/Documents/FileURI.h"

namespace vivirov {

bool LibreOffice::installed() { return isExecutableFile(ProgramPaths::path("soffice")); }

LibreOffice::Conversion LibreOffice::convert(const std::string& source, const std::string& filter,
                                             const std::string& outputExtension, const std::string& folder) {
    std::error_code ec;
    // The written file's name comes from this path's stem, and soffice is handed the absolute
    // form.
    const std::filesystem::path input = std::filesystem::absolute(source, ec);
    if (ec) return {{}, "error: soffice: " + ec.message()};
    // A separate "out" subfolder keeps the converted file apart from the profile that soffice
    // writes under the same folder.
    const std::string outFolder = folder + "/out";
    ProcessRunResult r = ChildProgram::run(
        ProgramPaths::path("soffice"),
        {"--headless", "--norestore", "--nolockcheck", "-env:UserInstallation=" + FileURI::fromPath(folder + "/profile"),
         "--convert-to", filter, "--outdir", outFolder, input.string()});
    if (auto failure = ChildProgram::failureText(r, "soffice", "error: soffice: ")) return {{}, *failure};
    // It says nothing through its status when it cannot read a file: only the
    // written file tells.
    const std::string written = outFolder + "/" + input.stem().string() + "." + outputExtension;
    if (!std::filesystem::is_regular_file(written, ec))
        return {{}, "error: LibreOffice could not convert " + source + ": " +
                        ChildProgram::decode(r.stderrData, r.stderrTruncated)};
    return {written, {}};
}

} // namespace vivirov
