/*
 * Checks the mapping of color-scheme numbers and the way from a portal report to the changed
 * signal. The object is built without portal access and reports go straight to its slot, so no
 * session bus is needed.
 */
#include "app/theme/system_brightness.h"

#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QSignalSpy>

namespace qv {
namespace {

// The slot is private, so it is invoked by name through the meta-object, with each argument type
// matching the slot's signature.
void deliver(SystemBrightness& b, const QString& nameSpace, const QString& key, const QVariant& value) {
    QMetaObject::invokeMethod(&b, "onSettingChanged", Q_ARG(QString, nameSpace), Q_ARG(QString, key),
                              Q_ARG(QDBusVariant, QDBusVariant(value)));
}

TEST(SystemBrightness, FollowsThePortalsColorScheme) {
    EXPECT_EQ(SystemBrightness::fromColorScheme(1), Brightness::dark);
    for (uint other : {0u, 2u, 7u}) EXPECT_EQ(SystemBrightness::fromColorScheme(other), Brightness::light);

    SystemBrightness b(nullptr, false);
    EXPECT_EQ(b.brightness(), Brightness::light);
    QSignalSpy changed(&b, &SystemBrightness::changed);
    const QString ns = QStringLiteral("org.freedesktop.appearance");
    const QString key = QStringLiteral("color-scheme");

    // Older portals wrap the value twice.
    deliver(b, ns, key, QVariant::fromValue(QDBusVariant(QVariant(1u))));
    EXPECT_EQ(b.brightness(), Brightness::dark);
    // Other settings and unreadable values change nothing.
    deliver(b, ns, QStringLiteral("accent-color"), QVariant(2u));
    deliver(b, ns, key, QVariant(QStringLiteral("dark")));
    EXPECT_EQ(b.brightness(), Brightness::dark);
    deliver(b, ns, key, QVariant(2u));
    EXPECT_EQ(b.brightness(), Brightness::light);
    deliver(b, ns, key, QVariant(0u));
    // The two changes are light to dark on 1 and dark to light on 2; the final 0 is light again
    // and emits nothing.
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace qv
