/*
 * Decides which files below a home folder count as start-up files, using three fixed lists: shell
 * start-up names, other dot files, and folders whose whole contents count. isStartupFile matches
 * the part of a path below the home against these lists. targetsIn turns the same lists into real
 * paths inside a given folder, adding links found within the listed folders.
 */
#include "VivirovVizivurad/Core/HostTools/StartupFiles.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "VivirovVizivurad/Core/HostTools/FolderPaths.h"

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

// Lexical containment at a component boundary: "/home/u" lies within "/home", "/homes" does not,
// and a path lies within itself.
bool within(std::string_view inner, std::string_view outer) {
    return inner == outer || (inner.size() > outer.size() && inner.substr(0, outer.size()) == outer &&
                              inner[outer.size()] == '/');
}

// Links looked at inside a start-up folder, at most: such folders hold a few
// files, and a huge one must not hold up a command.
constexpr int kMaxEntries = 500;

} // namespace

std::vector<std::string> StartupFiles::targetsIn(const std::string& folder, const std::string& home) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    const std::string root = folderpaths::clean(home);
    const std::string inside = folderpaths::clean(folder);
    // Passes a path through folderpaths::real and records the result only when folderpaths::within
    // places it in the cleaned folder.
    auto keep = [&](const fs::path& path) {
        const std::string real = folderpaths::real(path.string());
        if (folderpaths::within(real, inside)) out.push_back(real);
    };
    std::vector<std::string> places;
    for (auto n : kShellNames) places.emplace_back(n);
    for (auto n : kOtherFiles) places.emplace_back(n);
    for (auto n : kFolders) places.emplace_back(n);
    for (const auto& place : places) {
        fs::path path = fs::path(root) / place;
        std::error_code ec;
        // symlink_status counts a dangling link as present, so the link itself is kept. A missing
        // place stands for its nearest existing ancestor below home: with ".config" present, a
        // missing ".config/autostart" records ".config". When ".config" is missing too, the walk
        // stops there and nothing is recorded; home itself is never recorded.
        if (!fs::exists(fs::symlink_status(path, ec))) {
            while (path.has_parent_path() && path.parent_path().string() != root && !fs::exists(path, ec))
                path = path.parent_path();
            if (path.string() != root && fs::exists(path, ec)) keep(path);
            continue;
        }
        keep(path);
        if (!fs::is_directory(path, ec)) continue;
        int seen = 0;
        // Inside a listed folder only links are collected, from at most kMaxEntries entries, and
        // an iteration error ends the walk early.
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator() &&
                                                                    ++seen <= kMaxEntries;
             it.increment(ec))
            if (it->is_symlink(ec)) keep(it->path());
    }
    // Different places can resolve to the same real path, so the list is sorted and deduplicated.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool StartupFiles::isShellStartupName(const std::string& name) {
    for (auto n : kShellNames)
        if (name == n) return true;
    return false;
}

bool StartupFiles::isStartupFile(const std::string& path, const std::string& home) {
    // Rejects an empty home and "/" outright, and requires something below home. With home
    // "/home/u", the path "/home/u/.ssh/config" leaves ".ssh/config", which lies in ".ssh". Names
    // match only directly under home, so "/home/u/a/.bashrc" does not count.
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
