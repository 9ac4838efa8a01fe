#pragma once
#include <vector>

class QWebEngineProfile;

namespace vivirov {

// The web profiles the app has made, so that a memory flush can clear their
// HTTP caches without touching the web engine when no page ever ran (asking
// Qt for its default profile would create one). GUI thread only.
namespace WebProfiles {

// Remembers `profile` until it is destroyed; adding it twice keeps one entry.
void add(QWebEngineProfile* profile);
std::vector<QWebEngineProfile*> live();
// Clears each live profile's HTTP cache; the removal finishes on its own.
void clearHttpCaches();

} // namespace WebProfiles
} // namespace vivirov
