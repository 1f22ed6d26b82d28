#pragma once
// The demo's bot: every 6 to 10 seconds it types, says something in the general channel (now and then
// mentioning the demo user), stops typing, and sometimes reacts to the newest message. Seeded, so
// that every demo run goes the same way.

#include "world.h"

#include <QJsonObject>
#include <QObject>
#include <QRandomGenerator>

#include <functional>

namespace pelch::dev {

class DemoBot : public QObject {
public:
    DemoBot(World& world, std::function<void(const QJsonObject&)> broadcast, QObject* parent = nullptr);
    void start();

private:
    void schedule_round();
    void start_typing();
    void speak();
    void react();
    int between(int low, int high) { return static_cast<int>(rng_.bounded(low, high + 1)); }

    World& world_;
    std::function<void(const QJsonObject&)> broadcast_;
    QRandomGenerator rng_;
    int line_ = 0;
};

}  // namespace pelch::dev
