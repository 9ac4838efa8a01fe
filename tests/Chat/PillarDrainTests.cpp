/*
 * Drives a pillar's stream by hand. Producers append text to the coalescer tagged with the epoch
 * that startStream returned, and each flushTick moves a bounded amount of it into the target
 * assistant row. endTurn drains what is left and finishes the turn, while voidTurn ends it with a
 * stop notice. The tests check that a tick moves four characters counted as grapheme clusters,
 * that artifacts come from fenced code and are kept only by the cowork pillar, that text from an
 * old epoch, after a kill or for a removed row is dropped, the none, hot and cold timer rates, and
 * the stream meter.
 */
#include <thread>

#include "tests/Chat/PillarFixture.h"

namespace vivirov::test {
namespace {

using Drain = PillarFixture;

TEST_F(Drain, SmoothTicksMoveFourCharactersFromAProducerThread) {
    UUID target = addTurnRows(*chat);
    int epoch = chat->startStream(target);
    // The producer thread is joined before the first tick, so all ten characters are queued when
    // draining starts.
    std::thread([&] { chat->coalescer().append("abcdefghij", epoch); }).join();

    std::vector<std::string> seen;
    for (int tick = 0; tick < 4; ++tick) {
        chat->flushTick();
        seen.push_back(chat->message(target)->content);
    }
    // Ten characters at four per tick: 4, 8, 10, and then 10 again once the queue is empty.
    EXPECT_EQ(seen, (std::vector<std::string>{"abcd", "abcdefgh", "abcdefghij", "abcdefghij"}));
    // Three ticks moved text; the empty fourth did not touch the meter.
    EXPECT_EQ(swarm.stream().piecesInWindow(), 3u);
}

TEST_F(Drain, AClusterOfSeveralCodePointsIsOneCharacter) {
    std::string accented = "e";
    for (int i = 0; i < 400; ++i) accented += "\xCC\x81"; // combining acute: one cluster of 801 bytes
    // Each entry is one grapheme cluster made of many bytes. The letter with 400 marks is far
    // longer than any fixed byte step.
    const std::pair<const char*, std::string> clusters[] = {
        {"family emoji", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
        {"letter with 400 marks", accented},
    };
    for (const auto& [name, cluster] : clusters) {
        SCOPED_TRACE(name);
        UUID target = addTurnRows(*chat);
        int epoch = chat->startStream(target);
        chat->coalescer().append(cluster + "abcd", epoch);
        chat->flushTick();
        // The cluster counts as one of the tick's four characters, so only "abc" follows it, and
        // the cluster is never split.
        EXPECT_EQ(chat->message(target)->content, cluster + "abc");
        // Ending the turn clears the stream before the next cluster starts a new one.
        chat->endTurn();
    }
}

TEST_F(Drain, EndTurnMovesEverythingLeftBeforeTheArtifactIsRefreshed) {
    UUID target = addTurnRows(*cowork);
    int epoch = cowork->startStream(target);
    cowork->coalescer().append("Here:\n```html\n<p>x</p>\n", epoch);
    // The text is 23 characters, and six ticks can move up to 24, so all of it is in the row. The
    // opening fence has made a streaming artifact.
    for (int tick = 0; tick < 6; ++tick) cowork->flushTick(); // 23 characters
    ASSERT_TRUE(cowork->currentArtifact());
    EXPECT_TRUE(cowork->currentArtifact()->isStreaming);
    // Queued but not ticked. endTurn must move it into the row before it refreshes the artifact,
    // or the closing fence would be missing and the artifact would still be streaming.
    cowork->coalescer().append("```\n", epoch);

    cowork->endTurn();
    EXPECT_EQ(cowork->message(target)->content, "Here:\n```html\n<p>x</p>\n```\n");
    ASSERT_TRUE(cowork->currentArtifact());
    // The artifact holds only what lies between the fences.
    EXPECT_EQ(cowork->currentArtifact()->content, "<p>x</p>\n");
    EXPECT_FALSE(cowork->currentArtifact()->isStreaming);
    EXPECT_FALSE(cowork->isStreaming());
    EXPECT_EQ(cowork->flushRate(), PillarContext::FlushRate::none);
    EXPECT_EQ(swarm.stream().piecesInWindow(), 0u); // the meter is reset at the end
}

TEST_F(Drain, ArtifactsBelongToTheCoworkPillarAndOutliveAnswersWithoutOne) {
    for (auto* pillar : {chat.get(), cowork.get()}) {
        SCOPED_TRACE(conversationKindText(pillar->kind()));
        UUID first = addTurnRows(*pillar);
        int epoch = pillar->startStream(first);
        pillar->coalescer().append("```svg\n<svg/>\n```\n", epoch);
        pillar->endTurn();

        UUID second = addTurnRows(*pillar);
        epoch = pillar->startStream(second);
        pillar->coalescer().append("plain words", epoch);
        pillar->endTurn();

        // After an answer without a fence, chat has no artifact, while cowork still shows the svg
        // from the first turn.
        if (pillar->kind() == ConversationKind::chat) {
            EXPECT_FALSE(pillar->currentArtifact());
        } else {
            ASSERT_TRUE(pillar->currentArtifact());
            EXPECT_EQ(pillar->currentArtifact()->content, "<svg/>\n");
        }
    }
}

TEST_F(Drain, StaleAndVoidedTextNeverReachesARow) {
    UUID first = addTurnRows(*chat);
    int oldEpoch = chat->startStream(first);
    chat->endTurn();

    UUID second = addTurnRows(*chat);
    int epoch = chat->startStream(second);
    // Tagged with the epoch of the turn that already ended, so it is dropped.
    chat->coalescer().append("late", oldEpoch); // the previous turn's producer
    chat->coalescer().append("new", epoch);
    // voidTurn comes before any tick, yet "new" still reaches the row below. Text queued before
    // the kill is kept, and only text appended afterwards is dropped.
    chat->voidTurn();
    chat->coalescer().append("after kill", epoch);
    chat->flushTick();
    chat->endTurn();

    EXPECT_EQ(chat->message(first)->content, "");
    // A killed turn ends with the stop notice for the stopped cause after its text.
    EXPECT_EQ(chat->message(second)->content, "new" + PillarContext::stopNotice(PillarContext::StopCause::stopped));
}

TEST_F(Drain, TextForARemovedRowIsDroppedWithoutFeedingTheMeter) {
    UUID target = addTurnRows(*chat);
    int epoch = chat->startStream(target);
    // Removes the target row while its stream is still open.
    chat->setMessages({}); // a new chat replaced the transcript mid-stream
    chat->coalescer().append("orphan", epoch);
    chat->flushTick();
    chat->endTurn();
    EXPECT_TRUE(chat->messages().empty());
    // The orphaned text is discarded, not kept waiting: the coalescer ends up empty and the meter
    // counts nothing.
    EXPECT_TRUE(chat->coalescer().isEmpty());
    EXPECT_EQ(swarm.stream().piecesInWindow(), 0u);
}

TEST_F(Drain, TimerRunsHotWhileStreamingOrAnAgentRunsAndColdOtherwise) {
    EXPECT_EQ(chat->flushRate(), PillarContext::FlushRate::none);
    chat->startStream(addTurnRows(*chat));
    const QTimer* hot = chat->flushTimer();
    EXPECT_EQ(chat->flushRate(), PillarContext::FlushRate::hot);
    // While hot, the timer fires every 8 ms as a precise timer.
    EXPECT_EQ(hot->interval(), 8);
    EXPECT_EQ(hot->timerType(), Qt::PreciseTimer);

    chat->flushTick();
    EXPECT_EQ(chat->flushTimer(), hot) << "a tick at the same rate keeps the timer";

    // A turn ended by clearing the flag alone leaves the timer to the ticks.
    chat->setStreaming(false);
    activity.feed({AgentEvent::TurnStarted{"m", std::nullopt}});
    // Delivers the activity model's posted events, so the running agent is visible before the
    // tick.
    QCoreApplication::sendPostedEvents();
    chat->flushTick();
    EXPECT_EQ(chat->flushTimer(), hot) << "an agent run keeps it hot";
    activity.feed(AgentEvent::turnFinished("done"));
    QCoreApplication::sendPostedEvents();
    // Neither streaming nor an agent run: this tick switches to the cold rate of 83 ms.
    chat->flushTick();
    EXPECT_EQ(chat->flushRate(), PillarContext::FlushRate::cold);
    EXPECT_EQ(chat->flushTimer()->interval(), 83);
    const QTimer* cold = chat->flushTimer();
    chat->flushTick();
    EXPECT_EQ(chat->flushTimer(), cold);
    chat->setStreaming(true);
    // Streaming again brings the next tick back to hot.
    chat->flushTick();
    EXPECT_EQ(chat->flushRate(), PillarContext::FlushRate::hot);

    chat->voidTurn();
    EXPECT_EQ(chat->flushRate(), PillarContext::FlushRate::none);
    // voidTurn stops the timer altogether and leaves no timer object.
    EXPECT_EQ(chat->flushTimer(), nullptr);
}

TEST_F(Drain, TheTimerDrivesTheDrainOnTheEventLoop) {
    UUID target = addTurnRows(*chat);
    int epoch = chat->startStream(target);
    chat->coalescer().append("timer-driven text", epoch);
    // No flushTick is called: qtWaitUntil spins the event loop, and the pillar's own timer drains
    // the text.
    EXPECT_TRUE(qtWaitUntil([&] { return chat->message(target)->content == "timer-driven text"; }));
    chat->endTurn();
}

TEST_F(Drain, FourProducersLoseNothing) {
    UUID target = addTurnRows(*chat);
    int epoch = chat->startStream(target);
    // Four letters times 2000 appends each must end up as 8000 characters.
    constexpr int perThread = 2000;
    std::vector<std::thread> producers;
    for (char letter : {'a', 'b', 'c', 'd'})
        producers.emplace_back([&, letter] {
            for (int i = 0; i < perThread; ++i) chat->coalescer().append(std::string(1, letter), epoch);
        });
    // At most 800 characters move in these 200 ticks, which overlap the appends. endTurn then
    // drains the rest.
    for (int i = 0; i < 200; ++i) chat->flushTick(); // drains while they append
    for (auto& p : producers) p.join();
    chat->endTurn();

    const std::string& content = chat->message(target)->content;
    ASSERT_EQ(content.size(), 4u * perThread);
    // Each letter appears exactly 2000 times, so no append was lost or doubled by draining that
    // ran at the same time.
    for (char letter : {'a', 'b', 'c', 'd'})
        EXPECT_EQ(std::count(content.begin(), content.end(), letter), perThread) << letter;
}

} // namespace
} // namespace vivirov::test
