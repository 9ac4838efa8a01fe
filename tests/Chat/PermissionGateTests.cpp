/*
 * Exercises the permission gate the view model hands to tool-running workers. Each test starts a
 * request on a worker thread with onWorker, waits on the GUI side for the card the view model
 * shows (awaitCard), answers it with resolvePermission, and then reads the worker's outcome with
 * awaitResult. The tests cover the ask, accept and god modes, cards that wait together, stop
 * tokens, the denyAll kill switch, teardown of the view model, how a verdict the loop got is spent
 * by the matching tool handler, and the sandbox choices a card offers. Denials are checked through
 * the line they log on stderr.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/Chat/PermissionFixture.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

using Mode = QuintoraViewModel::PermissionMode;

// Builds a tool call whose id is "c-" plus the tool name, so two calls of the same tool with the
// same arguments are identical, ids included. Braced initialisation runs left to right, so the id
// is built from name before name is moved into the second field.
ProviderToolCall call(std::string name, std::map<std::string, std::string> args = {}) {
    return {"c-" + name, std::move(name), std::move(args)};
}

using PermissionGateFlow = PermissionFixture;

// Every mode must survive rawValue followed by permissionModeFromRaw. Raw values must match
// exactly, so "God" with a capital letter and the empty string give no mode. A fresh view model
// starts in ask.
TEST_F(PermissionGateFlow, ModesReadFromTheirExactRawValues) {
    for (auto mode : {Mode::ask, Mode::accept, Mode::god})
        EXPECT_EQ(QuintoraViewModel::permissionModeFromRaw(QuintoraViewModel::rawValue(mode)), mode);
    EXPECT_EQ(QuintoraViewModel::permissionModeFromRaw("God"), std::nullopt);
    EXPECT_EQ(QuintoraViewModel::permissionModeFromRaw(""), std::nullopt);
    EXPECT_EQ(vm->permissionMode(), Mode::ask);
}

TEST_F(PermissionGateFlow, AskModeShowsTheCardsEachToolGroupNeeds) {
    const auto notes = dir.write("notes.txt", "hello");
    auto gate = vm->makePermissionGate();

    // Read-only: no card at all.
    auto read = onWorker([&] { return loopCall(gate, call("read_file", {{"path", notes}})); });
    // The result arrives without any call to resolvePermission, which shows that reading a plain
    // file never waits for a verdict.
    EXPECT_EQ(awaitResult(read), "hello");

    // A document tool: the loop's card only.
    auto pdf = onWorker([&] { return loopCall(gate, call("pdf_extract", {{"path", "/docs/a.pdf"}})); });
    auto card = awaitCard();
    // The card carries the display label, not the tool's own name, and for a single path its body
    // is just that path.
    EXPECT_EQ(card.toolName, "PDF/Doc");
    EXPECT_EQ(card.command, "/docs/a.pdf");
    // The fake document service has recorded nothing while the card is up: the tool waits for the
    // verdict before it touches the service.
    EXPECT_TRUE(services.documents->lines().empty());
    vm->resolvePermission(card.id, true);
    EXPECT_EQ(awaitResult(pdf), "did extract '/docs/a.pdf' 80000");

    // execute_bash: one card; Execute runs the command once, Deny leaves it unrun.
    const auto marker = services.workFolder() + "/ran";
    // The command appends to a marker file and ends in a shell comment of 100 'x' characters. That
    // makes it longer than 80 characters, so the denial log further down can be checked to hold
    // only its first 80.
    const std::string command = "echo x >> " + marker + "  # " + std::string(100, 'x');
    auto bash = onWorker([&] { return loopCall(gate, call("execute_bash", {{"command", command}})); });
    card = awaitCard();
    EXPECT_EQ(card.toolName, "Bash");
    EXPECT_EQ(card.command, command);
    // Connected only after the first card is up, so any second card, from the handler asking
    // again, would raise the count.
    int cardsShown = 0;
    auto counting = QObject::connect(vm.get(), &QuintoraViewModel::pendingCommandChanged, [&] {
        if (vm->pendingCommand()) ++cardsShown;
    });
    vm->resolvePermission(card.id, true);
    EXPECT_NE(awaitResult(bash).find("exit_code: 0"), std::string::npos);
    QObject::disconnect(counting);
    EXPECT_EQ(cardsShown, 0) << "the handler does not ask again";
    // One line in the marker proves the approved command ran exactly once.
    EXPECT_EQ(TempDir::read(marker), "x\n");

    // Captures stderr from here on, so the denial log line of the next request can be searched.
    StderrCapture err;
    auto denied = onWorker([&] { return loopCall(gate, call("execute_bash", {{"command", command + " y"}})); });
    vm->resolvePermission(awaitCard().id, false);
    // A denied loop call gives loopCall's refusal text, and the marker still holds the single line
    // written earlier.
    EXPECT_EQ(awaitResult(denied), "refused by the loop");
    EXPECT_EQ(TempDir::read(marker), "x\n");
    EXPECT_FALSE(vm->pendingCommand());
    // The log line joins the card's label and the command cut to 80 characters with a separator,
    // and ends in a newline.
    EXPECT_NE(err.text().find("[vivirov] tool call DENIED by user: Bash \xE2\x80\x94 " + command.substr(0, 80) + "\n"),
              std::string::npos)
        << err.text();
}

// cardChanges counts every pendingCommandChanged emission, so even a card shown and cleared at
// once would fail. Each mode gets its own marker, so the second pass cannot pass on the first
// pass's file.
TEST_F(PermissionGateFlow, AcceptAndGodRunWithoutACard) {
    for (auto mode : {Mode::accept, Mode::god}) {
        vm->setPermissionMode(mode);
        int cardChanges = 0;
        auto connection = QObject::connect(vm.get(), &QuintoraViewModel::pendingCommandChanged, [&] { ++cardChanges; });
        const auto marker = services.workFolder() + "/ran-" + QuintoraViewModel::rawValue(mode);
        auto gate = vm->makePermissionGate();
        auto bash = onWorker([&] { return loopCall(gate, call("execute_bash", {{"command", "touch " + marker}})); });
        awaitResult(bash);
        EXPECT_TRUE(std::filesystem::exists(marker)) << QuintoraViewModel::rawValue(mode);
        EXPECT_EQ(cardChanges, 0);
        QObject::disconnect(connection);
    }
}

// requestPermission returns optional<bool>: true or false once a verdict is given, and no value
// when nobody can be asked.
TEST_F(PermissionGateFlow, LateDoubleAndUnknownVerdictsAndModeSwitchesChangeNothing) {
    auto gate = vm->makePermissionGate();
    auto asked = onWorker([&] { return gate->requestPermission("Bash", "ls", {}); });
    auto card = awaitCard();
    // Switching to accept while a card is up leaves that card waiting.
    vm->setPermissionMode(Mode::accept); // only later requests are affected
    // A random id matches no card and is ignored.
    vm->resolvePermission(UUID::random(), false);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // A zero timeout checks, without blocking, that the worker is still waiting after the events
    // have been handled.
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(vm->pendingCommand(), card);

    vm->resolvePermission(card.id, true);
    vm->resolvePermission(card.id, false);
    // The first verdict for an id wins. The second, opposite one for the same id changes nothing.
    EXPECT_EQ(awaitResult(asked), std::optional<bool>(true));
    EXPECT_EQ(vm->permissionGate().waitingCount(), 0u);

    auto next = onWorker([&] { return gate->requestPermission("Bash", "ls", {}); });
    // The mode switch made earlier now applies: the new request is granted in accept mode without
    // a card.
    EXPECT_EQ(awaitResult(next), std::optional<bool>(true));
    EXPECT_FALSE(vm->pendingCommand());
}

TEST_F(PermissionGateFlow, RequestsWaitingTogetherAreShownOneAfterAnother) {
    auto gate = vm->makePermissionGate();
    auto first = onWorker([&] { return gate->requestPermission("Write File", "write a", {}); });
    auto firstCard = awaitCard();
    auto second = onWorker([&] { return gate->requestPermission("Bash", "rm b", {}); });
    // The second request queues behind the first. The view model shows only one card, and it stays
    // the first.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->permissionGate().waitingCount() == 2; }));
    EXPECT_EQ(vm->pendingCommand(), firstCard);

    vm->resolvePermission(firstCard.id, false);
    // Answering the first card brings up the second one.
    auto secondCard = awaitCard();
    EXPECT_EQ(secondCard.command, "rm b");
    vm->resolvePermission(secondCard.id, true);
    // Each worker gets the verdict of its own card, not the last one given.
    EXPECT_EQ(awaitResult(first), std::optional<bool>(false));
    EXPECT_EQ(awaitResult(second), std::optional<bool>(true));
    EXPECT_FALSE(vm->pendingCommand());
}

TEST_F(PermissionGateFlow, AStoppedRunIsRefusedAndLeavesTheCard) {
    auto gate = vm->makePermissionGate();
    std::stop_source stop;
    // approve takes the run's stop token. Stopping the run while its card is up ends the wait
    // without any verdict.
    auto asked = onWorker([&] { return gate->approve(call("write_file", {{"path", "/a"}, {"content", "x"}}), stop.get_token()); });
    awaitCard();
    stop.request_stop();
    // The stopped request counts as refused.
    EXPECT_FALSE(awaitResult(asked));
    // qtWaitUntil is needed because the card is removed on the GUI thread after the stop, not at
    // once.
    EXPECT_TRUE(qtWaitUntil([&] { return !vm->pendingCommand(); }));
    EXPECT_EQ(vm->permissionGate().waitingCount(), 0u);
}

TEST_F(PermissionGateFlow, TheKillSwitchRefusesEverythingWaiting) {
    auto gate = vm->makePermissionGate();
    auto a = onWorker([&] { return gate->requestPermission("Bash", "a", {}); });
    auto b = onWorker([&] { return gate->requestPermission("Bash", "b", {}); });
    ASSERT_TRUE(qtWaitUntil([&] { return vm->permissionGate().waitingCount() == 2; }));
    // Copied before denyAll, so its id can be answered late below.
    const auto shown = *vm->pendingCommand();
    // denyAll clears the card and refuses both waiting requests in one step.
    vm->permissionGate().denyAll();
    EXPECT_FALSE(vm->pendingCommand());
    EXPECT_EQ(vm->permissionGate().waitingCount(), 0u);
    // A verdict for a card the kill switch already answered does not turn that refusal into a
    // grant.
    vm->resolvePermission(shown.id, true); // late: nothing changes
    EXPECT_EQ(awaitResult(a), std::optional<bool>(false));
    EXPECT_EQ(awaitResult(b), std::optional<bool>(false));
}

TEST_F(PermissionGateFlow, VerdictsStopsKillSwitchAndTeardownRacingLeaveNobodyWaiting) {
    auto gate = vm->makePermissionGate();
    // Six requests, each with its own stop source, so the stopper thread can end some of them on
    // their own.
    std::vector<std::stop_source> stops(6);
    std::vector<std::future<std::optional<bool>>> asked;
    for (auto& stop : stops)
        asked.push_back(onWorker([gate, token = stop.get_token()] { return gate->requestPermission("Bash", "x", token); }));
    // At least one request must be waiting so that a card is up before pendingCommand is
    // dereferenced below.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->permissionGate().waitingCount() >= 2; }));
    // Stops arrive from another thread while the GUI answers, kills and tears down.
    std::thread stopper([&] {
        // Stops requests 0, 2 and 4 while the GUI thread answers one card, kills the rest and
        // destroys the view model.
        for (size_t i = 0; i < stops.size(); i += 2) stops[i].request_stop();
    });
    vm->resolvePermission(vm->pendingCommand()->id, true);
    vm->permissionGate().denyAll();
    vm.reset(); // requests still on their way find no controller
    stopper.join();
    // Each future must become ready; a request left waiting would hang the test here.
    for (auto& result : asked) awaitResult(result); // every caller got its one answer
    // With the controller gone, the gate refuses and asks nobody.
    EXPECT_FALSE(gate->approve(call("execute_bash", {{"command", "true"}}), {}));
    // With no controller, requestPermission returns no value at all rather than false.
    EXPECT_FALSE(gate->requestPermission("Bash", "x", {}).has_value());
}

TEST_F(PermissionGateFlow, LoopCardShowsEveryArgumentWithTheFileFirst) {
    // With no arguments, the card body is the tool name. A single path argument appears alone.
    EXPECT_EQ(VMPermissionGate::loopCardBody("browser_refresh", {}), "browser_refresh");
    EXPECT_EQ(VMPermissionGate::loopCardBody("pdf_extract", {{"path", "/a.pdf"}}), "/a.pdf");
    // With several arguments, each appears as "key: value" on its own line, path first. The
    // expected orders show what follows the path: content then title here, output then format
    // below.
    EXPECT_EQ(VMPermissionGate::loopCardBody("document_create",
                                             {{"content", "body"}, {"title", "T"}, {"path", "/out.docx"}}),
              "path: /out.docx\ncontent: body\ntitle: T");
    EXPECT_EQ(VMPermissionGate::loopCardBody("document_convert", {{"format", "txt"}, {"output", "/o"}, {"path", "/i"}}),
              "path: /i\noutput: /o\nformat: txt");
    // A tool that may stop servers says so on its card.
    EXPECT_EQ(VMPermissionGate::loopCardBody("fleet_status", {}), "fleet_status\nMay stop idle local model servers");

    auto gate = vm->makePermissionGate();
    // An unknown tool still gets a card named after itself. Approving it lets dispatch run, which
    // then answers with an error text.
    auto unknown = onWorker([&] { return loopCall(gate, call("no_such_tool")); });
    auto card = awaitCard();
    EXPECT_EQ(card.toolName, "no_such_tool");
    EXPECT_EQ(card.command, "no_such_tool");
    vm->resolvePermission(card.id, true);
    EXPECT_NE(awaitResult(unknown).find("error: "), std::string::npos);
}


// Called through the registry without a loop (a self-test, any other caller),
// each executor tool meets its handler's card: the executor's label and the
// command preview. Deny runs nothing and answers the refusal text.
TEST_F(PermissionGateFlow, ExecutorToolsCalledWithoutTheLoopAskAtTheirHandler) {
    // Cases run in two passes, deny first and approve second. The checks after each pass are
    // therefore cumulative: nothing after the denials, one run each after the approvals.
    const auto written = services.workFolder() + "/handler.txt";
    const struct {
        std::string tool;
        std::map<std::string, std::string> args;
        std::string label;
        std::string body;
    } cases[] = {
        {"execute_bash", {{"command", "touch " + services.workFolder() + "/handler-ran"}}, "Bash",
         "touch " + services.workFolder() + "/handler-ran"},
        {"write_file", {{"path", written}, {"content", "hello"}}, "Write File", "write " + written + "\nhello"},
        {"dispatch_derov_swarm", {{"query", "q"}}, "Derov Swarm", R"({"args":{"query":"q"},"tool":"dispatch_derov_swarm"})"},
        {"git_clone_repo", {{"url", "https://github.com/a/b"}}, "Git Clone",
         R"({"args":{"url":"https://github.com/a/b"},"tool":"git_clone_repo"})"},
    };
    for (bool approve : {false, true}) {
        for (const auto& c : cases) {
            StderrCapture err;
            // Dispatching through the registry skips the loop's approve, so the card seen here
            // comes from the tool's handler itself.
            auto result = onWorker([&] { return vm->toolRegistry().dispatch(call(c.tool, c.args)); });
            auto card = awaitCard();
            EXPECT_EQ(card.toolName, c.label);
            EXPECT_EQ(card.command, c.body);
            vm->resolvePermission(card.id, approve);
            const auto text = awaitResult(result);
            if (approve) {
                // An approved call only has to avoid the word "denied". Its actual output differs
                // from tool to tool.
                EXPECT_EQ(text.find("denied"), std::string::npos) << c.tool << text;
                continue;
            }
            // Every handler refuses with the same text and logs the denial under its card label.
            EXPECT_EQ(text, "error: command denied by the user via the permission gate") << c.tool;
            EXPECT_NE(err.text().find("[vivirov] tool call DENIED by user: " + c.label + " \xE2\x80\x94 "),
                      std::string::npos)
                << err.text();
        }
        // The fake swarm and cloner each record one line per run. So the count is 0 after the deny
        // pass and 1 after the approve pass.
        EXPECT_EQ(services.swarm->lines().size(), approve ? 1u : 0u);
        EXPECT_EQ(services.cloner->lines().size(), approve ? 1u : 0u);
        EXPECT_EQ(std::filesystem::exists(written), approve);
    }
}

// The loop's verdict reaches the handler of that very call and is spent
// there; a verdict the loop gave but no handler took goes with its gate.
TEST_F(PermissionGateFlow, TheLoopsVerdictIsSpentByItsCallsHandler) {
    const auto notes = services.workFolder() + "/loop.txt";
    // The same call object is used for the gate and for every dispatch, so the handler can match
    // the loop's verdict to the call.
    const auto writeCall = call("write_file", {{"path", notes}, {"content", "a"}});
    {
        auto gate = vm->makePermissionGate();
        auto approved = onWorker([&] { return gate->approve(writeCall, {}); });
        vm->resolvePermission(awaitCard().id, true);
        EXPECT_TRUE(awaitResult(approved));
        // The same call from elsewhere runs on that verdict once; again, it asks.
        auto first = onWorker([&] { return vm->toolRegistry().dispatch(writeCall); });
        // rfind with position 0 checks that the text starts with "ok: wrote". The dispatch ran on
        // the stored verdict without showing a card.
        EXPECT_EQ(awaitResult(first).rfind("ok: wrote", 0), 0u);
        auto second = onWorker([&] { return vm->toolRegistry().dispatch(writeCall); });
        // The stored verdict was spent by the first dispatch, so this identical dispatch has to
        // ask again.
        vm->resolvePermission(awaitCard().id, false);
        EXPECT_EQ(awaitResult(second), "error: command denied by the user via the permission gate");

        // This approval is never taken by a handler inside the block. It is left for when the gate
        // goes out of scope.
        auto unused = onWorker([&] { return gate->approve(writeCall, {}); });
        vm->resolvePermission(awaitCard().id, true);
        EXPECT_TRUE(awaitResult(unused));
    }
    // Its gate is gone: the verdict is no longer there to take.
    auto later = onWorker([&] { return vm->toolRegistry().dispatch(writeCall); });
    // A card appears, which shows the unused approval went away with its gate.
    vm->resolvePermission(awaitCard().id, false);
    EXPECT_EQ(awaitResult(later), "error: command denied by the user via the permission gate");
}

// Two runs (a chat turn and a co-work job) make the same call, with the same
// id, at once: each handler runs on the verdict its own run's card gave.
TEST_F(PermissionGateFlow, IdenticalCallsOfTwoRunsEachTakeTheirOwnVerdict) {
    // Skipped where the bubblewrap probe fails, because the sandbox choice cannot be tested there.
    if (!CommandSandbox::probeBubblewrap()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    const auto bash = call("execute_bash", {{"command", "true"}});
    std::stop_source chatTurn, coworkJob;
    auto chatGate = vm->makePermissionGate();
    auto coworkGate = vm->makePermissionGate();
    auto contained = onWorker([&] { return chatGate->approve(bash, chatTurn.get_token()); });
    vm->resolvePermission(awaitCard().id, true);
    EXPECT_TRUE(awaitResult(contained));
    auto outside = onWorker([&] { return coworkGate->approve(bash, coworkJob.get_token()); });
    // The third argument chooses to run outside the sandbox for this card only.
    vm->resolvePermission(awaitCard().id, true, true);
    EXPECT_TRUE(awaitResult(outside));

    // Both verdicts wait; the job's handler runs first and must not take the turn's.
    auto jobRun = onWorker([&] { return vm->toolRegistry().dispatch(bash, coworkJob.get_token()); });
    EXPECT_NE(awaitResult(jobRun).find("\nran: outside the sandbox"), std::string::npos);
    auto turnRun = onWorker([&] { return vm->toolRegistry().dispatch(bash, chatTurn.get_token()); });
    // The turn's verdict was still there after the job's handler ran, and it was the contained
    // one.
    EXPECT_NE(awaitResult(turnRun).find("\nran: inside the sandbox"), std::string::npos);
    EXPECT_FALSE(vm->pendingCommand()) << "neither asked again";
}

// Ask's card runs a command contained; running it outside the sandbox is
// the card's separate choice, and only commands offer it.
TEST_F(PermissionGateFlow, AskRunsCommandsContainedUnlessTheCardSaysOutside) {
    if (!CommandSandbox::probeBubblewrap()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    auto gate = vm->makePermissionGate();
    // Lies outside anything the sandbox can write to, so its existence shows where the command
    // ran.
    const auto outsideMarker = dir.file("outside-ran"); // the home folder: read-only in the sandbox
    const auto bash = call("execute_bash", {{"command", "touch " + outsideMarker}});

    auto contained = onWorker([&] { return loopCall(gate, bash); });
    auto card = awaitCard();
    EXPECT_TRUE(card.offersOutsideSandbox);
    EXPECT_FALSE(card.runsWithFullAccess);
    vm->resolvePermission(card.id, true);
    // A contained run returns an exit code, whatever it is, while the marker is still absent.
    EXPECT_EQ(awaitResult(contained).rfind("exit_code: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(outsideMarker));

    // A trailing space makes this command text differ from the first one.
    auto outside = onWorker([&] { return loopCall(gate, call("execute_bash", {{"command", "touch " + outsideMarker + " "}})); });
    vm->resolvePermission(awaitCard().id, true, true);
    EXPECT_EQ(awaitResult(outside).rfind("exit_code: 0", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(outsideMarker));

    auto document = onWorker([&] { return loopCall(gate, call("pdf_extract", {{"path", "/a.pdf"}})); });
    card = awaitCard();
    // A document tool offers no outside choice, and passing the outside flag still just lets it
    // run.
    EXPECT_FALSE(card.offersOutsideSandbox);
    vm->resolvePermission(card.id, true, true);
    awaitResult(document);
}

// Where no sandbox can be made, Accept and God ask before commands as Ask
// does, and the window says why once; other tools still run unasked.
TEST_F(PermissionGateFlow, WithoutASandboxAcceptAndGodAskBeforeCommands) {
    // Makes the fake sandbox unavailable for the rest of this test.
    services.sandboxWorks = false;
    int notices = 0;
    // Counts only the emissions that leave a notice set. The final check of 1 across both modes
    // shows the notice is raised only once.
    auto counting = QObject::connect(vm.get(), &QuintoraViewModel::attachNoticeChanged, [&] {
        if (vm->attachNotice()) ++notices;
    });
    for (auto mode : {Mode::accept, Mode::god}) {
        vm->setPermissionMode(mode);
        auto gate = vm->makePermissionGate();
        auto bash = onWorker([&] { return loopCall(gate, call("execute_bash", {{"command", "true"}})); });
        auto card = awaitCard();
        EXPECT_EQ(card.toolName, "Bash");
        EXPECT_FALSE(card.offersOutsideSandbox);
        // The card states that the command will run with full access, since no sandbox can be
        // made.
        EXPECT_TRUE(card.runsWithFullAccess) << "the card says what it runs with";
        ASSERT_TRUE(vm->attachNotice());
        EXPECT_NE(vm->attachNotice()->find("cannot run in a sandbox"), std::string::npos) << *vm->attachNotice();
        vm->resolvePermission(card.id, true);
        EXPECT_EQ(awaitResult(bash).rfind("exit_code: 0", 0), 0u);

        auto document = onWorker([&] { return loopCall(gate, call("pdf_extract", {{"path", "/a.pdf"}})); });
        // Without a sandbox only commands ask: the document tool returns without a card.
        EXPECT_EQ(awaitResult(document), "did extract '/a.pdf' 80000");
    }
    QObject::disconnect(counting);
    EXPECT_EQ(notices, 1);
}

// A secret file is read only after the card that names it, in Accept mode too.
TEST_F(PermissionGateFlow, ReadingASecretAsksAndNamesTheFile) {
    // Written under the temporary home folder, so the "~/" path below resolves to this file.
    const auto key = dir.write(".ssh/id_ed25519", "-----BEGIN KEY-----");
    auto gate = vm->makePermissionGate();
    auto read = onWorker([&] { return loopCall(gate, call("read_file", {{"path", "~/.ssh/id_ed25519"}})); });
    auto card = awaitCard();
    // The card names the expanded path, not the "~/" form the call used.
    EXPECT_NE(card.command.find("Reads a private file: " + key), std::string::npos) << card.command;
    vm->resolvePermission(card.id, false);
    EXPECT_EQ(awaitResult(read), "refused by the loop");

    vm->setPermissionMode(Mode::accept);
    // Accept mode still shows a card for a private file, and the content is returned only after
    // approval.
    auto accepted = onWorker([&] { return loopCall(gate, call("read_file", {{"path", key}})); });
    vm->resolvePermission(awaitCard().id, true);
    EXPECT_EQ(awaitResult(accepted), "-----BEGIN KEY-----");
}

// A card asked in every mode for another reason than a missing sandbox (a
// start-up file) does not claim the next command runs with full access.
TEST_F(PermissionGateFlow, AStartUpFileCardDoesNotClaimThereIsNoSandbox) {
    // In god mode with a working sandbox, writing to a start-up file still asks. The card must not
    // set runsWithFullAccess, which is kept for the missing-sandbox case.
    vm->setPermissionMode(Mode::god);
    auto gate = vm->makePermissionGate();
    auto write = onWorker([&] { return loopCall(gate, call("write_file", {{"path", "~/.zshenv"}, {"content", "x"}})); });
    auto card = awaitCard();
    EXPECT_FALSE(card.runsWithFullAccess) << card.command;
    vm->resolvePermission(card.id, false);
    awaitResult(write);
}

} // namespace
} // namespace vivirov::test
