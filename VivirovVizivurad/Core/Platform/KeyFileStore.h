#pragma once
#include <optional>
#include <string>

namespace vivirov {

// The key store's counterpart where no Secret Service answers: one JSON
// object of account → secret in a file only its owner may read or write
// (0600, in a 0700 folder). Every change replaces the file in one step, so
// a failed write keeps the old keys. Thread-safe within the process.
class KeyFileStore {
public:
    explicit KeyFileStore(std::string path);

    // <app data>/apivault.json
    static std::string defaultPath();

    const std::string& path() const { return path_; }
    std::optional<std::string> read(const std::string& account) const;
    bool save(const std::string& account, const std::string& value) const;
    // True when the account has no secret in the file afterwards.
    bool remove(const std::string& account) const;

private:
    std::string path_;
};

} // namespace vivirov
