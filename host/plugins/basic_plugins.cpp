// Small native services: reachability, drops, panels, package info, share, preferences, URLs.
#include "plugins.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QNetworkInformation>
#include <QPointer>
#include <QSettings>
#include <QUrl>

namespace qv::host {
namespace {

using json = nlohmann::json;

// Gives an empty string when args is not an object, the key is absent or its value is not a
// string, so callers cannot tell a missing argument from an empty one.
std::string str(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
    return args[key].get<std::string>();
}

bool isOnline() {
    auto* info = QNetworkInformation::instance();
    if (!info) return true;  // no backend: assume online and let requests fail on their own
    // Only a definite Disconnected counts as offline; an unknown or local-only reachability still
    // reports online.
    const auto r = info->reachability();
    return r != QNetworkInformation::Reachability::Disconnected;
}

// "CSV files (*.csv)" style filters from {"label": ..., "extensions": [...]} groups.
QString filterText(const json& args) {
    QStringList parts;
    if (args.is_object() && args.contains("typeGroups") && args["typeGroups"].is_array()) {
        // One group {"label": "Tables", "extensions": ["csv", "tsv"]} becomes "Tables (*.csv
        // *.tsv)". A group without usable extensions gets "*", and no groups at all give an empty
        // filter.
        for (const auto& g : args["typeGroups"]) {
            QStringList patterns;
            if (g.contains("extensions") && g["extensions"].is_array())
                for (const auto& e : g["extensions"])
                    if (e.is_string()) patterns << "*." + QString::fromStdString(e.get<std::string>());
            const QString label = QString::fromStdString(g.value("label", std::string("Files")));
            parts << QString("%1 (%2)").arg(label, patterns.isEmpty() ? "*" : patterns.join(' '));
        }
    }
    return parts.join(";;");
}

json settingsValue(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    // Both integer widths widen to 64 bits, so App sees one integer type.
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QStringList: {
        json a = json::array();
        for (const auto& s : v.toStringList()) a.push_back(s.toStdString());
        return a;
    }
    default:
        // A missing key reads as an invalid QVariant; it must become null here, since toString()
        // would turn it into an empty string.
        if (!v.isValid()) return nullptr;
        return v.toString().toStdString();
    }
}

QVariant toVariant(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    // Integers are tested before the general number case, because is_number() also holds for them
    // and 5 would otherwise be stored as a double.
    if (v.is_number_integer()) return QVariant::fromValue<qlonglong>(v.get<long long>());
    if (v.is_number()) return v.get<double>();
    if (v.is_array()) {
        QStringList list;
        // The list is stored as strings: [1, "a", true] becomes "1", "a", "true", and
        // settingsValue() later returns those strings, not the original types.
        for (const auto& e : v) list << QString::fromStdString(e.is_string() ? e.get<std::string>() : e.dump());
        return list;
    }
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    // Null and objects end here as an invalid QVariant.
    return {};
}

}  // namespace

void registerConnectivity(ChannelRegistry& registry) {
    // The backend has to be loaded before instance() is asked for, which returns null while none
    // is loaded.
    QNetworkInformation::loadDefaultBackend();
    if (auto* info = QNetworkInformation::instance()) {
        // The event reads the state again through isOnline() instead of using the signal's
        // argument, so it follows the same rule as "check". The callback holds the registry by
        // reference, so the registry must outlive these signals.
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, [&registry](auto) {
            registry.publish(channels::kConnectivityEvents, {{"online", isOnline()}});
        });
    }
    registry.registerHandler(channels::kConnectivity, [](const std::string& method, const json&) -> json {
        if (method == "check") return {{"online", isOnline()}};
        throwNotImplemented(channels::kConnectivity, method);
    });
}

void registerFileDrop(ChannelRegistry& registry) {
    // Drops arrive as events on kFileDropEvents (see MainWindow); the method channel reports support.
    registry.registerHandler(channels::kFileDrop, [](const std::string& method, const json&) -> json {
        if (method == "isSupported") return true;
        throwNotImplemented(channels::kFileDrop, method);
    });
}

void registerFileSelector(ChannelRegistry& registry, QMainWindow* window) {
    // QPointer turns null when the window is destroyed, so a late call opens a dialog without a
    // parent instead of using a dangling pointer.
    QPointer<QMainWindow> parent(window);
    registry.registerHandler(channels::kFileSelector, [parent](const std::string& method, const json& args) -> json {
        const QString title = QString::fromStdString(str(args, "title"));
        const QString dir = QString::fromStdString(str(args, "initialDirectory"));
        if (method == "openFile") {
            const QString path = QFileDialog::getOpenFileName(parent, title, dir, filterText(args));
            // Qt returns an empty path when the user cancels; App receives null for that, not an
            // error.
            return path.isEmpty() ? json(nullptr) : json(path.toStdString());
        }
        if (method == "getSavePath") {
            QString start = dir;
            const QString name = QString::fromStdString(str(args, "suggestedName"));
            // Folder "/data" with name "out.csv" starts the dialog at "/data/out.csv"; with only
            // one of the two given, that one is used alone.
            if (!name.isEmpty()) start = start.isEmpty() ? name : QDir(start).filePath(name);
            const QString path = QFileDialog::getSaveFileName(parent, title, start, filterText(args));
            return path.isEmpty() ? json(nullptr) : json(path.toStdString());
        }
        if (method == "getDirectoryPath") {
            const QString path = QFileDialog::getExistingDirectory(parent, title, dir);
            return path.isEmpty() ? json(nullptr) : json(path.toStdString());
        }
        throwNotImplemented(channels::kFileSelector, method);
    });
}

void registerPackageInfo(ChannelRegistry& registry) {
    registry.registerHandler(channels::kPackageInfo, [](const std::string& method, const json&) -> json {
        if (method == "getAll") {
            // Each inner pair begins with a string, which makes nlohmann::json build an object
            // from this list and not an array of arrays.
            return {{"appName", "Quenvale"},
                    {"packageName", "app.quenvale"},
                    {"version", QV_VERSION},
                    {"buildNumber", QV_BUILD_NUMBER}};
        }
        throwNotImplemented(channels::kPackageInfo, method);
    });
}

void registerShare(ChannelRegistry& registry) {
    // No share sheet on the Linux desktop: hand the file to the desktop by opening its folder.
    registry.registerHandler(channels::kShare, [](const std::string& method, const json& args) -> json {
        if (method == "shareFiles") {
            std::string path = str(args, "path");
            // A single "path" wins over "paths", and of "paths" only the first entry is used,
            // since one call opens one folder.
            if (path.empty() && args.contains("paths") && args["paths"].is_array() && !args["paths"].empty())
                path = args["paths"][0].get<std::string>();
            if (path.empty()) throw ChannelException("invalid_arguments", "No file to share");
            const QFileInfo info(QString::fromStdString(path));
            // absolutePath() drops the file name: "/data/out.csv" opens "/data". The status tells
            // whether the desktop took the request, not whether the user shared anything.
            const bool ok = QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
            return {{"status", ok ? "success" : "unavailable"}};
        }
        throwNotImplemented(channels::kShare, method);
    });
}

void registerPreferences(ChannelRegistry& registry) {
    registry.registerHandler(channels::kPreferences, [](const std::string& method, const json& args) -> json {
        // The default constructor finds its storage through the organization and application
        // names, which main() sets before registering the services. Changing those names would
        // point this at different settings.
        QSettings settings;
        const QString key = QString::fromStdString(str(args, "key"));
        if (method == "getAll") {
            json all = json::object();
            for (const auto& k : settings.allKeys()) all[k.toStdString()] = settingsValue(settings.value(k));
            return all;
        }
        if (method == "get") return settingsValue(settings.value(key));
        if (method == "set") {
            if (key.isEmpty()) throw ChannelException("invalid_arguments", "Missing key");
            // A non-empty key proves that args is an object, which value() requires. A missing
            // "value" is treated as null.
            settings.setValue(key, toVariant(args.value("value", json(nullptr))));
            // Writes out now, so that status() on the next line covers this change and a failed
            // write is answered with false.
            settings.sync();
            return settings.status() == QSettings::NoError;
        }
        if (method == "remove") {
            settings.remove(key);
            settings.sync();
            return true;
        }
        if (method == "clear") {
            settings.clear();
            settings.sync();
            return true;
        }
        throwNotImplemented(channels::kPreferences, method);
    });
}

void registerUrlLauncher(ChannelRegistry& registry) {
    registry.registerHandler(channels::kUrlLauncher, [](const std::string& method, const json& args) -> json {
        if (method == "launch") {
            const QUrl url(QString::fromStdString(str(args, "url")), QUrl::StrictMode);
            // Only web addresses: a URL from elsewhere must not start local programs.
            if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http"))
                throw ChannelException("invalid_arguments", "Unsupported URL");
            // The answer says whether the desktop accepted the URL, not whether the page loaded.
            return QDesktopServices::openUrl(url);
        }
        throwNotImplemented(channels::kUrlLauncher, method);
    });
}

}  // namespace qv::host
