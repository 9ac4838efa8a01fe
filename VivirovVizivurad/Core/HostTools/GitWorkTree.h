#pragma once
#include <optional>
#include <string>

namespace vivirov {

struct GitWorkTreeLookup;

// The repository of a folder as the app's own git reads it: its git folder
// and work tree are named outright, so git never goes where a `gitdir:` file,
// a `commondir` file or `core.worktree` would lead it. Only a git folder that
// lies inside the repository's top folder is taken; one that leads out (a
// pointer a command may have planted) is refused with the reason.
struct GitWorkTree {
    std::string top;       // real path of the repository's top folder (the work tree)
    std::string gitDir;    // real path of its git folder
    std::string commonDir; // where its objects and refs live (gitDir, or the main one of a linked worktree)
    std::string folder;    // real path of the folder asked about, at or below top

    // The repository holding `folder`: the nearest folder at or above it
    // with a `.git` entry is its top.
    static GitWorkTreeLookup find(const std::string& folder);

    // `folder` below `top`, "" when they are the same.
    std::string prefix() const;
};

struct GitWorkTreeLookup {
    std::optional<GitWorkTree> tree;
    std::string refusal; // set when a repository was found but leads out of its folder
};

} // namespace vivirov
