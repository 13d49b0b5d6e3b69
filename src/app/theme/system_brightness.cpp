/*
 * Turns the portal's color-scheme setting into a Brightness and announces changes. Three paths end
 * in setBrightness: the blocking read for the first frame, the asynchronous read started by the
 * constructor, and the portal's SettingChanged signal. Each unwraps the variant and maps its
 * number; an answer that fails or holds no number leaves the current brightness as it was.
 */
#include "app/theme/system_brightness.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <optional>

namespace qv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr int kTimeoutMs = 2000;

// The portal wraps the value in one or two variants depending on its version.
std::optional<uint> unwrap(QVariant value) {
    // A doubly wrapped 1 takes two rounds to reach the number. The bound ends the loop on deeper
    // nesting, and a value still wrapped after three rounds then fails toUInt.
    for (int depth = 0; depth < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return number;
}

}  // namespace

SystemBrightness::SystemBrightness(QObject* parent, bool queryPortal) : QObject(parent), queryPortal_(queryPortal) {
    if (queryPortal) query();
}

bool SystemBrightness::readNow(int timeoutMs) {
    if (!queryPortal_) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const auto value = unwrap(reply.arguments().front());
    if (!value) return false;
    setBrightness(fromColorScheme(*value));
    return true;
}

Brightness SystemBrightness::fromColorScheme(uint value) {
    return value == 1 ? Brightness::dark : Brightness::light;
}

void SystemBrightness::setBrightness(Brightness brightness) {
    // A read and a signal that report the same value emit changed only once.
    if (brightness == brightness_) return;
    // Stored before the signal, so a slot that calls brightness() sees the new value.
    brightness_ = brightness;
    emit changed(brightness_);
}

void SystemBrightness::query() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the read is sent, so a change made between the two still arrives.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // Deleted later rather than here, because the watcher is still emitting finished.
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        if (auto value = unwrap(reply.arguments().front())) setBrightness(fromColorScheme(*value));
    });
}

void SystemBrightness::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    // The signal also reports other settings, so both names must match.
    if (nameSpace != kNamespace || key != kKey) return;
    if (auto v = unwrap(value.variant())) setBrightness(fromColorScheme(*v));
}

}  // namespace qv
