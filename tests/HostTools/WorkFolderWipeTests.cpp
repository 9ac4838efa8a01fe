/*
 * Checks WorkFolderWipe::reason, which reads a shell command and names how it would destroy,
 * empty, reset, move or lock the whole work folder, or gives nullopt. The command is judged
 * against fixed places: the work folder /home/me/code/proj and its home. The tests cover path
 * spellings, cd chains, variables, wrappers and piped find output. The last test checks that
 * HostToolCatalogue turns such a reason into a card that always asks.
 */
#include <gtest/gtest.h>

#include "VivirovVizivurad/Core/HostTools/HostToolCatalogue.h"
#include "VivirovVizivurad/Core/HostTools/WorkFolderWipe.h"

using namespace vivirov;

namespace wipetest {

const std::string deletes = "Deletes the work folder or nearly all of it";
const std::string empties = "Empties or overwrites every file of the work folder";
const std::string discards = "Throws away the work folder's uncommitted changes";
const std::string moves = "Moves the work folder's contents away";
const std::string locks = "Locks the work folder: takes its permissions away";

// A work folder two levels below home makes it possible to reach the folder through .., ~, $HOME,
// $PWD and absolute spellings.
FileToolPlaces places() {
    FileToolPlaces p;
    p.work = "/home/me/code/proj";
    p.home = "/home/me";
    p.scratch = "/home/me/.local/share/app/scratch";
    p.tmp = "/home/me/.local/share/app/tmp";
    return p;
}

struct Case {
    const char* command;
    std::optional<std::string> reason;
};

void expectAll(const std::vector<Case>& cases) {
    // An expected nullopt means the command runs without being asked about.
    for (const Case& c : cases) EXPECT_EQ(WorkFolderWipe::reason(c.command, places()), c.reason) << c.command;
}

TEST(WorkFolderWipe, EverySpellingOfDeletingTheWholeFolderAsks) {
    // Every one of these commands resolves to the work folder itself or to all of its entries.
    // That includes paths through the parent folder ("../proj", "cd .. && rm -rf proj"), a shell
    // variable set earlier in the same line, and commands nested inside sudo, bash -c, sh -lc and
    // eval. Deleting .git alone also counts as deleting the folder.
    expectAll({
        {"rm -rf .", deletes},
        {"rm -rf ./", deletes},
        {"rm -rf ./*", deletes},
        {"rm -rf *", deletes},
        {"rm -rf * .*", deletes},
        {"rm -r -f -- *", deletes},
        {"rm --recursive --force {*,.*}", deletes},
        {"rm -fr */", deletes},
        {"rm -rf .git", deletes},
        {"rm -rf ./.git/", deletes},
        {"rm -rf \"$PWD\"", deletes},
        {"rm -rf ${PWD}/*", deletes},
        {"rm -rf \"$(pwd)\"", deletes},
        {"rm -rf `pwd`/*", deletes},
        {"rm -rf /home/me/code/proj", deletes},
        {"rm -rf /home/me/code/proj/", deletes},
        {"rm -rf /home/me/code/proj/*", deletes},
        {"rm -rf ~/code/proj", deletes},
        {"rm -rf $HOME/code/proj/.*", deletes},
        {"rm -rf ../proj", deletes},
        {"rm -rf ..", deletes},
        {"rm -rf ../*", deletes},
        {"rm -rf src/../.", deletes},
        {"cd .. && rm -rf proj", deletes},
        {"cd /home/me/code; rm -rf ./proj", deletes},
        {"cd src && rm -rf ..", deletes},
        {"D=.; rm -rf $D", deletes},
        {"sudo rm -rf .", deletes},
        {"bash -c 'rm -rf .'", deletes},
        {"sh -lc \"cd .. && rm -rf proj\"", deletes},
        {"eval rm -rf '*'", deletes},
        {"find . -delete", deletes},
        {"find -delete", deletes},
        {"find . -mindepth 1 -delete", deletes},
        {"find ./ -type f -delete", deletes},
        {"find . -depth -exec rm -rf {} +", deletes},
        {"find \"$PWD\" -mindepth 1 -exec /bin/rm -f {} \\;", deletes},
        {"find . -type f | xargs rm -f", deletes},
        {"find . -print0 | xargs -0 rm -rf", deletes},
        {"git rm -rf .", deletes},
        {"rsync -a --delete /tmp/empty/ ./", deletes},
        {"tar --remove-files -czf /tmp/x.tgz .", deletes},
    });
}

TEST(WorkFolderWipe, EmptyingResettingMovingAndLockingTheWholeFolderAsk) {
    // git commands count as discarding changes only when they act on the whole tree: a hard reset,
    // or clean, checkout or restore of "." or ":/". "cd src && git reset --hard" still asks,
    // because a reset is not limited to the current subfolder. chmod counts only when it removes
    // access recursively.
    expectAll({
        {"truncate -s 0 *", empties},
        {"truncate -s0 ./*", empties},
        {"truncate --size=0 **/*", empties},
        {"find . -type f -exec truncate -s 0 {} +", empties},
        {"shred -u *", empties},
        {"shred -n 1 -z ./* .*", empties},
        {"find . -type f -exec shred -u {} \\;", empties},
        {"find . -type f | xargs shred", empties},
        {"git clean -ffdx", discards},
        {"git clean -fdx", discards},
        {"git clean -fd", discards},
        {"git clean --force -x .", discards},
        {"git clean -f :/", discards},
        {"git -C . clean -fdX", discards},
        {"git -C /home/me/code/proj clean -fdx", discards},
        {"git reset --hard", discards},
        {"git reset --hard HEAD~3", discards},
        {"git reset --hard origin/main", discards},
        {"git -c core.pager=cat reset --hard", discards},
        {"cd src && git reset --hard", discards},
        {"git checkout -- .", discards},
        {"git checkout .", discards},
        {"git checkout HEAD -- .", discards},
        {"git checkout -f main", discards},
        {"git switch --discard-changes main", discards},
        {"git restore .", discards},
        {"git restore --worktree --source=HEAD~2 .", discards},
        {"git restore :/", discards},
        {"mv . /tmp/gone", moves},
        {"mv ./* /tmp/", moves},
        {"mv * .* ../elsewhere/", moves},
        {"mv -t /tmp/away ./*", moves},
        {"mv /home/me/code/proj /tmp/", moves},
        {"chmod -R 000 .", locks},
        {"chmod -R 0 ./", locks},
        {"chmod -R a-rwx .", locks},
        {"chmod -R -w .", locks},
        {"chmod -R u=r *", locks},
        {"chmod -R 444 $PWD", locks},
        {"chmod --recursive ugo= ..", locks},
        {"chown -R nobody:nogroup .", locks},
        {"chattr -R +i .", locks},
    });
}

// Everyday commands that touch only part of the folder, or nothing, run unasked.
TEST(WorkFolderWipe, HarmlessCommandsDoNotAsk) {
    // Each of these either names part of the folder, names a folder elsewhere, only previews (-n,
    // --dry-run), only changes the index (--staged, --soft) or adds permissions. A folder reached
    // through an unknown variable is not judged, and neither is an empty command.
    expectAll({
        {"rm build/x.o", std::nullopt},
        {"rm -rf build", std::nullopt},
        {"rm -rf ./build/*", std::nullopt},
        {"rm -rf node_modules dist", std::nullopt},
        {"rm -f *.o", std::nullopt},
        {"rm -rf ../other-project", std::nullopt},
        {"rm -rf /tmp/scratch", std::nullopt},
        {"rm *", std::nullopt}, // folders stay; the shell refuses them
        {"find . -name '*.pyc' -delete", std::nullopt},
        {"find . -type d -name __pycache__ -exec rm -rf {} +", std::nullopt},
        {"find . -maxdepth 1 -empty -delete", std::nullopt},
        {"find . -type f | wc -l", std::nullopt},
        {"find /tmp/x -delete", std::nullopt},
        {"git reset HEAD file", std::nullopt},
        {"git reset --soft HEAD~1", std::nullopt},
        {"git clean -n", std::nullopt},
        {"git clean -ndx", std::nullopt},
        {"git clean --dry-run -fdx", std::nullopt},
        {"git clean -fd build/", std::nullopt},
        {"git -C /tmp/other reset --hard", std::nullopt},
        {"git checkout main", std::nullopt},
        {"git checkout -b feature", std::nullopt},
        {"git checkout -- src/a.c", std::nullopt},
        {"git restore src/a.c", std::nullopt},
        {"git restore --staged .", std::nullopt},
        {"git stash", std::nullopt},
        {"git status && git diff", std::nullopt},
        {"truncate -s 0 log.txt", std::nullopt},
        {"shred -u secret.txt", std::nullopt},
        {"mv a.txt b.txt", std::nullopt},
        {"mv src/* lib/", std::nullopt},
        {"chmod -R 755 .", std::nullopt},
        {"chmod -R go-w .", std::nullopt},
        {"chmod -R u+rwX .", std::nullopt},
        {"chmod 000 secret.txt", std::nullopt},
        {"chown me file", std::nullopt},
        {"rsync -a --delete src/ /tmp/mirror/", std::nullopt},
        {"cd \"$X\" && rm -rf .", std::nullopt}, // a folder not known from the words
        {"ls -la && echo done", std::nullopt},
        {"", std::nullopt},
    });
}

// The card asks in every mode for such a command; with no work folder known
// nothing is judged (commands then ask anyway).
TEST(WorkFolderWipe, TheCommandToolsCardNamesTheReason) {
    // whyAlwaysAsk gives the same reason text as WorkFolderWipe, or an empty string when nothing
    // forces the card.
    EXPECT_EQ(HostToolCatalogue::whyAlwaysAsk("execute_bash", {{"command", "git reset --hard"}}, places()), discards);
    EXPECT_EQ(HostToolCatalogue::whyAlwaysAsk("execute_bash", {{"command", "git status"}}, places()), "");
    EXPECT_TRUE(HostToolCatalogue::needsVerdict("execute_bash", {{"command", "rm -rf ."}}, places()));
    // What the filter refuses anyway is refused without a card first.
    EXPECT_EQ(HostToolCatalogue::whyAlwaysAsk("execute_bash", {{"command", "rm -rf ~"}}, places()), "");
    // Default FileToolPlaces carries no work folder, so even "rm -rf ." gets no reason.
    EXPECT_EQ(WorkFolderWipe::reason("rm -rf .", FileToolPlaces{}), std::nullopt);
}

} // namespace wipetest
