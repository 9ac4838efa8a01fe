#include "VivirovVizivurad/Core/HostTools/StartupFiles.h"

#include <string_view>

namespace vivirov {

namespace {

// The shells' own start-up, profile and log-out files.
constexpr std::string_view kShellNames[] = {
    ".bashrc", ".bash_profile", ".bash_login", ".bash_logout", ".profile", ".zshrc", ".zshenv", ".zprofile",
    ".zlogin", ".zlogout",      ".cshrc",      ".tcshrc",      ".login",   ".logout", ".kshrc",  ".mkshrc",
    ".inputrc", ".pam_environment"};

// Other files below the home folder that a program reads as commands or
// settings that run commands.
constexpr std::string_view kOtherFiles[] = {
    ".gitconfig", ".xprofile", ".xinitrc",  ".xsession", ".xsessionrc", ".Xresources", ".Xdefaults",
    ".gnomerc",   ".vimrc",    ".gvimrc",   ".exrc",     ".emacs",      ".tmux.conf", ".screenrc"};

// Folders below the home folder whose every file is such a file.
constexpr std::string_view kFolders[] = {
    ".config/autostart",       ".config/systemd",      ".local/share/systemd", ".config/environment.d",
    ".config/fish",            ".config/git",          ".ssh",                 ".bashrc.d",
    ".zshrc.d",                ".oh-my-zsh",           ".config/nvim",         ".vim",
    ".emacs.d",                ".config/plasma-workspace", ".config/openbox", ".config/lxsession",
    ".local/bin",              "bin",                  ".local/share/applications", ".config/zsh",
    ".config/bash",            ".config/tmux",         ".config/containers/systemd", ".kde/Autostart"};

bool within(std::string_view inner, std::string_view outer) {
    return inner == outer || (inner.size() > outer.size() && inner.substr(0, outer.size()) == outer &&
                              inner[outer.size()] == '/');
}

} // namespace

bool StartupFiles::isShellStartupName(const std::string& name) {
    for (auto n : kShellNames)
        if (name == n) return true;
    return false;
}

bool StartupFiles::isStartupFile(const std::string& path, const std::string& home) {
    if (home.empty() || home == "/" || !within(path, home) || path.size() <= home.size() + 1) return false;
    const std::string_view below = std::string_view(path).substr(home.size() + 1);
    if (isShellStartupName(std::string(below))) return true;
    for (auto n : kOtherFiles)
        if (below == n) return true;
    for (auto folder : kFolders)
        if (within(below, folder)) return true;
    return false;
}

} // namespace vivirov
