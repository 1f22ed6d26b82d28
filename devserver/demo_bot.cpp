/*
 * Drives a scripted chat participant with one single-shot timer at a time: a pause, a typing
 * event, a message, then perhaps a reaction, and back to the pause. Each step arms the next, so a
 * step that returned without doing so would silence the bot for good. Messages and reactions go
 * into the World first and are then broadcast as events, so that the history and the live clients
 * agree.
 */
#include "demo_bot.h"

#include "dev_server.h"

#include <QStringList>
#include <QTimer>

#include <utility>

namespace pelch::dev {

namespace {

constexpr quint32 kSeed = 20240611;
constexpr int kRoundMinMs = 6000;
constexpr int kRoundMaxMs = 10000;
constexpr int kTypingMinMs = 1200;
constexpr int kTypingMaxMs = 3000;

const QStringList& lines() {
    static const QStringList l{
        "Beep boop. Anyone around?",
        "Fun fact: this whole world lives in memory. :EPARTY:",
        "I like it when the history fills up.",
        "Try replying to me, I will not mind.",
        "Reactions are just emoji with opinions.",
        "Still here, still typing. :EWAVE:",
        "Has anyone seen the sunset picture above?",
        "Bots need breaks too. Not now though.",
    };
    return l;
}

// The last entry is a bare emoji name, without the colons it has inside message text.
const QStringList& reactions() {
    static const QStringList r{
        QString::fromUtf8("\xF0\x9F\x91\x8D"),          // thumbs up
        QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F"),  // red heart
        QString::fromUtf8("\xF0\x9F\x98\x82"),          // tears of joy
        "EPARTY",
    };
    return r;
}

}  // namespace

DemoBot::DemoBot(World& world, std::function<void(const QJsonObject&)> broadcast, QObject* parent)
    : QObject(parent), world_(world), broadcast_(std::move(broadcast)), rng_(kSeed) {}

void DemoBot::start() {
    schedule_round();
}

void DemoBot::schedule_round() {
    QTimer::singleShot(between(kRoundMinMs, kRoundMaxMs), this, [this] { start_typing(); });
}

void DemoBot::start_typing() {
    broadcast_({{"type", "ChannelStartTyping"}, {"id", kGeneralChannelId}, {"user", kBotUserId}});
    QTimer::singleShot(between(kTypingMinMs, kTypingMaxMs), this, [this] { speak(); });
}

void DemoBot::speak() {
    // The remainder walks the eight lines in order: the ninth call has line_ at 8 and gives the
    // first line again. The random draws come in a fixed order, so one more or one fewer shifts
    // the later choices of a run.
    QString text = lines().at(line_++ % static_cast<int>(lines().size()));
    if (rng_.bounded(4) == 0) text = QString("<@%1> ").arg(kDemoUserId) + text;
    QJsonObject message = world_.post_message(kGeneralChannelId, kBotUserId, text, {}, {});
    // The type is set on this copy only, which turns the stored message into an event.
    message["type"] = "Message";
    broadcast_(message);
    broadcast_({{"type", "ChannelStopTyping"}, {"id", kGeneralChannelId}, {"user", kBotUserId}});
    if (rng_.bounded(3) == 0)
        QTimer::singleShot(between(800, 2000), this, [this] { react(); });
    else
        schedule_round();
}

void DemoBot::react() {
    const QList<QJsonObject> newest = world_.history(kGeneralChannelId, 1, {});
    // With no message there is nothing to react to, but the next round is scheduled all the same.
    if (!newest.isEmpty()) {
        const QString id = newest.first().value("_id").toString();
        const QString emoji = reactions().at(rng_.bounded(static_cast<int>(reactions().size())));
        // Reacting twice with one emoji changes nothing, and the service says nothing then.
        if (world_.add_reaction(kGeneralChannelId, id, emoji, kBotUserId) == true)
            broadcast_({{"type", "MessageReact"},
                        {"id", id},
                        {"channel_id", kGeneralChannelId},
                        {"user_id", kBotUserId},
                        {"emoji_id", emoji}});
    }
    schedule_round();
}

}  // namespace pelch::dev
