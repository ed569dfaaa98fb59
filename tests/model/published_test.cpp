#include "model/published.h"

#include "support/qt_print.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// An owner that writes down, at each notification, what its field held then.
struct Owner
{
    Published<QString> name{this, u"first"_s};
    QStringList* log = nullptr;

    void willChange()
    {
        if (log)
            log->append(u"owner sees "_s + name.value());
    }
};

} // namespace

TEST(Published, AnnouncesTheOwnerThenTheSubscribersThenStores)
{
    Owner owner;
    QStringList log;
    Subscription subscription = owner.name.subscribe([&](const QString& value) {
        log.append(u"got "_s + value + u" while holding "_s + owner.name.value());
    });
    EXPECT_EQ(log, QStringList{u"got first while holding first"_s});
    owner.log = &log;
    log.clear();

    owner.name = u"second"_s;
    owner.name = u"second"_s; // an equal value is announced and delivered all the same
    EXPECT_EQ(log,
        (QStringList{u"owner sees first"_s, u"got second while holding first"_s, u"owner sees second"_s,
            u"got second while holding second"_s}));
    EXPECT_EQ(owner.name.value(), u"second"_s);

    log.clear();
    owner.name.modify([](QString& value) { value.append(u"!"_s); });
    EXPECT_EQ(log, (QStringList{u"owner sees second"_s, u"got second! while holding second"_s}));
}

TEST(Published, SubscriptionsEndSafelyFromEitherSide)
{
    auto owner = std::make_unique<Owner>();
    int deliveries = 0;
    Subscription kept = owner->name.subscribe([&](const QString&) { ++deliveries; });
    {
        Subscription dropped = owner->name.subscribe([&](const QString&) { deliveries += 100; });
    }
    owner->name = u"x"_s;
    EXPECT_EQ(deliveries, 1 + 100 + 1); // two initial values, one assignment to the kept one

    // A subscriber that drops its own handle while it runs, and one moved elsewhere.
    std::optional<Subscription> self;
    int selfCalls = 0;
    self.emplace(owner->name.subscribe([&](const QString&) {
        if (++selfCalls == 2)
            self.reset();
    }));
    Subscription moved = std::move(kept);
    owner->name = u"y"_s;
    owner->name = u"z"_s;
    EXPECT_EQ(selfCalls, 2);
    EXPECT_EQ(deliveries, 1 + 100 + 1 + 2);

    // The field goes first; the handles outlive it and end quietly.
    owner.reset();
    moved.reset();
}

TEST(Published, AnOwnerDestroyedDuringDeliveryStopsTheAssignment)
{
    auto owner = std::make_unique<Owner>();
    int later = 0;
    Subscription first = owner->name.subscribe([&](const QString& value) {
        if (value == u"last"_s)
            owner.reset();
    });
    Subscription second = owner->name.subscribe([&](const QString&) { ++later; });
    owner->name = u"last"_s;
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(later, 1); // only its initial value
}
