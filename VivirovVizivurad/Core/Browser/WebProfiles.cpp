/*
 * Keeps one process-wide list of guarded pointers to the app's web profiles. A guarded pointer
 * turns null when its profile is destroyed. Each access through `profiles()` first drops the null
 * entries, so `live()` and `clearHttpCaches` see only existing profiles.
 */
#include "VivirovVizivurad/Core/Browser/WebProfiles.h"

#include <QPointer>
#include <QWebEngineProfile>

#include <algorithm>

namespace vivirov::WebProfiles {
namespace {

std::vector<QPointer<QWebEngineProfile>>& profiles() {
    static std::vector<QPointer<QWebEngineProfile>> list;
    list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    return list;
}

} // namespace

void add(QWebEngineProfile* profile) {
    auto& list = profiles();
    // Null is ignored, and a profile already listed is not added again.
    if (profile && std::find(list.begin(), list.end(), profile) == list.end()) list.emplace_back(profile);
}

std::vector<QWebEngineProfile*> live() {
    std::vector<QWebEngineProfile*> out;
    for (const auto& profile : profiles()) out.push_back(profile.data());
    return out;
}

void clearHttpCaches() {
    for (QWebEngineProfile* profile : live()) profile->clearHttpCache();
}

} // namespace vivirov::WebProfiles
