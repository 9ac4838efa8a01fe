#pragma once
#include <functional>
#include <optional>
#include <string>

namespace vivirov {

// The key store as the provider settings use it: the app's keyring by
// default, replaceable so that a refusing store can be tried. Its calls
// block (up to the keyring's time limit) and are made off the GUI thread.
struct SecretStore {
    std::function<std::optional<std::string>(const std::string& account)> read;
    std::function<bool(const std::string& account, const std::string& value)> save;
    std::function<bool(const std::string& account)> remove;

    static SecretStore keyring();
};

} // namespace vivirov
