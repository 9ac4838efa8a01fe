#pragma once
#include <string>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/Store/ChatArchive.h"

namespace vivirov {

// The legacy JSON chat archive, written whole, atomically, on its own serial
// queue at every save(). The file is read on that queue too, never on the
// caller's thread, and only when it is a regular file of a sane size
// (readChatArchiveFile): a pipe, a device or a huge file is set aside, not
// waited on.
// `archive` holds what the owner added since the start; the owner changes it
// only by appending a message and then calling save(), which writes the
// file's earlier content followed by the new entries.
class ChatStore {
public:
    using Archive = ChatArchive;

    ChatStore(); // the file at chatArchivePath(), its folder created if missing
    explicit ChatStore(std::string url);
    // Waits for the saves already requested.
    ~ChatStore() = default;

    // Writes a copy of the archive in the background; reports nothing.
    // A file that existed but could not be read back is first moved aside
    // to "<url>.corrupt-<unix seconds>", so a save never destroys history it
    // could not understand; when that move fails, nothing is written.
    void save();

    // The file's content together with everything saved since: waits for the
    // read and the saves already requested.
    Archive stored();

    const std::string url;
    Archive archive;

private:
    void load(); // on `io`
    Archive stored_;                     // touched only on `io`
    bool protectUnreadableFile_ = false; // set by load(), then touched only on `io`
    // Last member: destroyed first, so queued saves finish while the rest is alive.
    SerialQueue io{"com.dudive.vivirov.chatstore"};
};

} // namespace vivirov
