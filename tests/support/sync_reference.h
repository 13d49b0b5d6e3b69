/*
 * Passes the cases as JSON to a python3 child over standard input and parses its standard output
 * as JSON, blocking the caller meanwhile. An unset QV_SOURCE_DIR, a failed start, a timeout, a
 * non-zero exit code and unparsable output all surface as exceptions.
 */
#pragma once

// Runs the plain-Python reference of the sync formats (tests/sync/sync_crypto_reference.py) over a list of
// cases and returns its list of results.
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qv::testing {

inline nlohmann::json runSyncReference(const nlohmann::json& cases) {
    const char* root = std::getenv("QV_SOURCE_DIR");
    if (!root) throw std::runtime_error("QV_SOURCE_DIR is not set");
    const std::string dir(root);
    QProcess python;
    python.start("python3", {QString::fromStdString(dir + "/tests/sync/sync_crypto_reference.py"),
                             QString::fromStdString(dir + "/src/features/sync/domain/bip39_english.txt")});
    if (!python.waitForStarted(10000)) throw std::runtime_error("python3 did not start");
    python.write(QByteArray::fromStdString(cases.dump()));
    // Signals end of input; a child that reads its input to the end would otherwise wait until the
    // timeout.
    python.closeWriteChannel();
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        throw std::runtime_error("the reference failed: " + python.readAllStandardError().toStdString());
    return nlohmann::json::parse(python.readAllStandardOutput().toStdString());
}

}  // namespace qv::testing
