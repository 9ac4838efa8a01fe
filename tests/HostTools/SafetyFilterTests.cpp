#include <gtest/gtest.h>

#include "VivirovVizivurad/HostTools/DestructiveCommandFilter.h"
#include "VivirovVizivurad/HostTools/FetchRedirectGuard.h"
#include "VivirovVizivurad/HostTools/ToolExecutionManager.h"

using namespace vivirov;

TEST(DestructiveCommandFilter, RefusesByTheFirstMatchingRule) {
    const std::string wipe = "recursive delete of root or home directory (rm -rf / or ~)";
    const std::string format = "filesystem format or raw-device write (mkfs / dd of=/dev)";
    const std::string system = "write to a protected system volume (/System, /usr, /bin)";
    struct Case {
        const char* command;
        std::optional<std::string> reason;
    };
    for (const Case& c : std::vector<Case>{
             {"rm -rf /tmp/build", wipe},
             {"RM   -RF\t~", wipe},
             {"rm -rf $HOME/projects", wipe},
             {"dd if=/dev/zero of=/dev/sda bs=1M", format},
             {"./mkfsomething --flag", format}, // "mkfs" inside a longer word counts too
             {"mkfs.ext4 /dev/sdb1", format},
             {":(){ :|:& };:", "fork bomb"},
             {"chmod -R 000 /", "remove all permissions on root or home (chmod -R 000)"},
             {"echo x > /usr/local/thing", system},
             {"echo x >/SYSTEM/Library/x", system},
             {"echo x >>   /bin/ls", system},
             {"echo x > usr/local/thing", std::nullopt},
             {"sudo rm -rf /", wipe},                        // matched before "sudo " is removed
             {"sudo echo x >sudo /usr/x", "sudo " + system}, // found only once "sudo " is removed
             {"ls -la ~/Documents && echo done", std::nullopt},
             {"", std::nullopt},
         })
        EXPECT_EQ(DestructiveCommandFilter::isBlocked(c.command), c.reason) << c.command;
}

// Read as shell words: every spelling of the same harm is refused, and
// ordinary commands that merely look alike run.
TEST(DestructiveCommandFilter, JudgesShellWordsNotSubstrings) {
    const std::string wipe = "recursive delete of root or home directory (rm -rf / or ~)";
    const std::string format = "filesystem format or raw-device write (mkfs / dd of=/dev)";
    const std::string owner = "recursive permission or owner change on root (chmod/chown -R /)";
    const std::string startup = "truncates a shell start-up file (~/.bashrc, ~/.zshrc, ~/.profile)";
    struct Case {
        const char* command;
        std::optional<std::string> reason;
    };
    for (const Case& c : std::vector<Case>{
             {"rm -fr /", wipe},
             {"rm -r -f /", wipe},
             {"rm -R /*", wipe},
             {"rm --recursive --force ~", wipe},
             {"rm -r --no-preserve-root /", wipe},
             {"rm -f -r \"$HOME\"", wipe},
             {"rm -rf \"${HOME}\"/", wipe},
             {"/bin/rm -Rf -- '/'", wipe},
             {"cd /tmp; sudo -u root rm -r -f ~/", wipe},
             {"true && env X=1 rm -fR $HOME", wipe},
             {"find / -delete", wipe},
             {"find / -name '*.log' -exec rm {} +", wipe},
             {"find ~ -type f -exec /bin/rm -f {} \\;", wipe},
             {"cat image > /dev/sda", format},
             {"cat image >/dev/nvme0n1", format},
             {"echo x | tee /dev/vda", format},
             {"echo x | sudo tee -a /dev/mmcblk0", format},
             {"mkfs -t ext4 /dev/sdb", format},
             {"chmod -R 777 /", owner},
             {"sudo chown -R nobody:nogroup /", owner},
             {"chown --recursive me /*", owner},
             {"bomb(){ bomb|bomb& };bomb", "fork bomb"},
             {"f() { f | f & }; f", "fork bomb"},
             {"function boom { boom & boom; }; boom", "fork bomb"},
             {"> ~/.bashrc", startup},
             {": > $HOME/.zshrc", startup},
             {"echo > ~/.profile", startup},
             {"truncate -s 0 ~/.bash_profile", startup},
             {"cp /dev/null ~/.zshenv", startup},
             {"rm -rf ./build", std::nullopt},
             {"rm -rf node_modules", std::nullopt},
             {"rm -r ~/project/build", std::nullopt},
             {"rm -f ~", std::nullopt}, // rm refuses a folder without -r
             {"find . -name x -delete", std::nullopt},
             {"find / -name passwd", std::nullopt},
             {"echo 'rm -r -f /' > notes.txt", std::nullopt},
             {"ls > /dev/null 2>&1", std::nullopt},
             {"echo alias ll=ls >> ~/.bashrc", std::nullopt},
             {"chmod -R 755 ./site", std::nullopt},
             {"chmod -r /", std::nullopt}, // removes read permission; not recursive
             {"f() { echo f; }; f | f", std::nullopt},
         })
        EXPECT_EQ(DestructiveCommandFilter::isBlocked(c.command), c.reason) << c.command;
}

// What a shell would run is judged, however it is wrapped or spelled, and
// commands that only read protected paths or write to /dev/null still run.
TEST(DestructiveCommandFilter, ReadsIntoStringsAndJudgesEverySpellingAlike) {
    const std::string wipe = "recursive delete of root or home directory (rm -rf / or ~)";
    const std::string format = "filesystem format or raw-device write (mkfs / dd of=/dev)";
    const std::string noPermissions = "remove all permissions on root or home (chmod -R 000)";
    const std::string discard = "discard of a block device's contents (blkdiscard)";
    const std::string systemFile = "write to a system or credential file (/etc, ~/.ssh, keys)";
    const std::string crontab = "removes the user's crontab (crontab -r)";
    const std::string cleanHome = "removes every untracked file of the home or root folder (git clean)";
    const std::string decoded = "runs decoded or generated text as a shell command";
    const std::string forkBomb = "fork bomb";
    struct Case {
        const char* command;
        std::optional<std::string> reason;
    };
    for (const Case& c : std::vector<Case>{
             // Bodies of shells and of programs that take a command as a string.
             {"sh -c 'mkfs.ext4 /dev/sdb'", format},
             {"bash -c \"mkfs -t ext4 /dev/sdb\"", format},
             {"eval mkfs.ext4 /dev/sdb", format},
             {"sh -c 'rm -fr ~'", wipe},
             {"bash -lc \"rm -r -f \\\"$HOME\\\"\"", wipe},
             {"zsh -c 'sh -c \"chmod 000 -R ~\"'", noPermissions},
             {"eval 'rm' '-fr' '/'", wipe},
             {"su -c 'rm -fr /' root", wipe},
             {"su root --command='blkdiscard /dev/nvme0n1'", discard},
             {"busybox rm -fr /", wipe},
             {"busybox sh -c 'rm -fr ~'", wipe},
             {"setsid rm -fr ~", wipe},
             {"nohup rm -fr ~ &", wipe},
             {"env -i PATH=/bin rm -fr ~", wipe},
             {"env -S 'rm -fr ~'", wipe},
             {"echo / | xargs rm -fr", wipe},
             {"trap 'rm -fr ~' EXIT", wipe},
             {"alias ll='rm -fr ~'", wipe},
             {"python3 -c \"import os; os.system('rm -fr ~')\"", wipe},
             {"python3 -c 'import subprocess; subprocess.run([\"blkdiscard\", \"/dev/sda\"])'", discard},
             {"python3 -c \"import os; os.system('blk' + 'discard /dev/sda')\"", discard},
             {"perl -e 'system(\"rm -fr /etc\")'", wipe},
             {"ruby -e '`crontab -r`'", crontab},
             {"node -e \"require('child_process').execSync('rm -fr ~')\"", wipe},
             {"python3 -c \"import shutil; shutil.rmtree('/')\"", wipe},
             {"sh -c 'rm -fr \"$1\"' _ ~", wipe},
             {"bash -c 'rm -fr \"$@\"' x /", wipe},
             {"ionice -c 3 rm -fr ~", wipe},
             {"command -p rm -fr ~", wipe},
             {"exec -a x rm -fr ~", wipe},
             {"$(which rm) -fr ~", wipe},
             {"`command -v rm` -fr ~", wipe},
             {"mv ~ /tmp/gone", wipe},
             {"rsync -a --delete empty/ ~/", wipe},
             {"crontab /dev/null", crontab},
             {"mkswap /dev/sdb1", format},
             {"echo 'rm -fr ~' | sh", wipe},
             {"printf 'rm -fr ~' | bash", wipe},
             {"bash <<< 'rm -fr ~'", wipe},
             // Decoding into a shell.
             {"echo cm0gLWZyIH4K | base64 -d | sh", decoded},
             {"echo cm0gLWZyIH4K | base64 --decode | bash -s", decoded},
             {"bash -c \"$(echo cm0gLWZyIH4K | base64 -d)\"", decoded},
             {"$(echo cm0gLWZyIH4K | base64 -d)", decoded},
             {"x=$(echo cm0gLWZyIH4K | base64 -d); eval \"$x\"", decoded},
             {"bash <(echo cm0gLWZyIH4K | base64 -d)", decoded},
             {"printf '\\x72\\x6d -fr ~' | sh", decoded},
             {"echo cm0gLWZyIH4K | base64 -d | python3", decoded},
             // Devices, system and credential files, the crontab, repository cleans.
             {"blkdiscard /dev/sda", discard},
             {"sudo blkdiscard -f /dev/nvme0n1", discard},
             {"echo 'nameserver 1.1.1.1' > /etc/resolv.conf", systemFile},
             {"echo x | sudo tee -a /etc/sudoers", systemFile},
             {"sed -i 's/^root/x/' /etc/passwd", systemFile},
             {"truncate -s0 ~/.ssh/authorized_keys", systemFile},
             {"cat key.pub >> ~/.ssh/authorized_keys", systemFile},
             {"cp evil ~/.ssh/authorized_keys", systemFile},
             {"ln -sf /dev/null ~/.ssh/authorized_keys", systemFile},
             {"mv creds \"$HOME/.aws/credentials\"", systemFile},
             {"crontab -r", crontab},
             {"crontab -ri", crontab},
             {"git clean -fdx ~", cleanHome},
             {"git -C ~ clean -f -d -x", cleanHome},
             {"cd && git clean -xdf", cleanHome},
             {"rm -rf .*", wipe},
             {"rm -fr ~/.*", wipe},
             {"cd ~; rm -fr *", wipe},
             // One command, every spelling.
             {"rm -rf /etc", wipe},
             {"rm -fr /etc", wipe},
             {"rm -r -f /etc", wipe},
             {"rm --recursive --force /etc", wipe},
             {"rm --recur --forc /etc", wipe},
             {"r\\m -fr /", wipe},
             {"$'\\x72\\x6d' -fr /", wipe},
             {"rm${IFS}-fr${IFS}/", wipe},
             {"{rm,-fr,/}", wipe},
             {"a=/; rm -fr $a", wipe},
             {"chmod -R 000 ~", noPermissions},
             {"chmod 000 -R ~", noPermissions},
             {"chmod --recursive a-rwx $HOME", noPermissions},
             {"dd if=/dev/zero of=/dev/sda", format},
             {"dd of=/dev/sda if=/dev/zero", format},
             // Fork bombs in other spellings.
             {"bomb() { bomb | bomb & }; bomb", forkBomb},
             {"perl -e 'fork while fork'", forkBomb},
             {"python3 -c 'import os\nwhile True: os.fork()'", forkBomb},
             {"ruby -e 'loop { fork }'", forkBomb},
             // Harmless: reading protected paths, writing to /dev/null, plain scripts.
             {"cp ~/.bashrc ~/.bashrc.bak", std::nullopt},
             {"dd if=x of=/dev/null", std::nullopt},
             {"dd if=/dev/sda of=disk.img bs=4M", std::nullopt},
             {"cp /dev/sda disk.img", std::nullopt},
             {"cat /etc/passwd", std::nullopt},
             {"grep -r PermitRootLogin /etc/ssh", std::nullopt},
             {"cp /etc/hosts hosts.bak", std::nullopt},
             {"ssh-keygen -lf ~/.ssh/id_ed25519.pub", std::nullopt},
             {"chmod 600 ~/.ssh/config", std::nullopt},
             {"sh -c 'ls -la'", std::nullopt},
             {"bash build.sh", std::nullopt},
             {"echo ls | sh", std::nullopt},
             {"python3 -c 'print(1 + 1)'", std::nullopt},
             {"python3 -c \"import shutil; shutil.rmtree('build')\"", std::nullopt},
             {"sh -c 'echo \"$1\"' _ ~", std::nullopt},
             {"nice -n 19 make -j4", std::nullopt},
             {"mv ~/a.txt ~/b.txt", std::nullopt},
             {"rsync -a --delete src/ backup/", std::nullopt},
             {"mkswap /swapfile", std::nullopt},
             {"python3 -c \"import os; os.system('ls')\"", std::nullopt},
             {"echo aGVsbG8= | base64 -d", std::nullopt},
             {"x=$(echo aGVsbG8= | base64 -d); echo \"$x\"", std::nullopt},
             {"crontab -l", std::nullopt},
             {"git clean -fdx", std::nullopt},
             {"git clean -fd build/", std::nullopt},
             {"rm -rf ./build .cache", std::nullopt},
             {"ls > /dev/null 2>&1", std::nullopt},
             {"echo 'export PATH=$PATH:~/bin' >> ~/.bashrc", std::nullopt},
             {"chmod -R 755 ./site", std::nullopt},
         })
        EXPECT_EQ(DestructiveCommandFilter::isBlocked(c.command), c.reason) << c.command;
}

TEST(HostRule, BlocksEverythingButPublicWebHosts) {
    for (const char* url : {"http://localhost:8080/x", "https://LOCALHOST", "http://127.0.0.1/", "http://10.1.2.3",
                            "http://172.20.0.1", "http://192.168.1.1/admin", "http://169.254.169.254/latest",
                            "http://0.0.0.0", "http://[::1]:80/", "http://[fd00::1]/", "http://[fe80::1]/",
                            "http://[::ffff:127.0.0.1]/", "http://printer.local/", "http://db.internal",
                            "http://app.localhost", "ftp://example.com/file", "file:///etc/passwd", "example.com",
                            "https://", "http://user@127.0.0.1/", ""})
        EXPECT_TRUE(ToolExecutionManager::isBlockedHost(url)) << url;
    for (const char* url : {"http://172.32.0.1", "http://100.64.0.1", "https://8.8.8.8/dns", "https://example.com/page",
                            "HTTPS://Example.com", "http://256.1.1.1", "http://10.0.0", "http://[2001:db8::1]/",
                            "http://172.15.0.1"})
        EXPECT_FALSE(ToolExecutionManager::isBlockedHost(url)) << url;
}

TEST(FetchRedirectGuard, FollowsOnlyRedirectsToAllowedHosts) {
    FetchRedirectGuard guard;
    EXPECT_EQ(guard.willPerformHTTPRedirection("http://127.0.0.1/secret"), std::nullopt);
    EXPECT_EQ(guard.willPerformHTTPRedirection("http://169.254.169.254/"), std::nullopt);
    EXPECT_EQ(guard.willPerformHTTPRedirection("https://other.example/next"),
              std::optional<std::string>("https://other.example/next"));
}
