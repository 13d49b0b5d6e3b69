/*
 * Saves exports in three ways: a whole buffer or a stream of chunks to a path chosen in the save
 * panel, and a buffer straight into the exports folder. The panel is asked first and on the
 * calling thread; a whole buffer then goes to a worker, while chunks are written as the stream
 * delivers them. Errors are put into the returned future instead of being thrown at the caller.
 */
#include "platform/channels/export_file_saver.h"

#include "core/text/ascii.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/channel_registry.h"
#include "platform/channels/export_file_saver_io.h"

#include <QCoreApplication>
#include <QFutureInterface>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>
#include <stdexcept>

namespace qv {

ExportFileSaver::ExportFileSaver(const ChannelRegistry* channels, std::function<std::string()> documentsDirectory)
    : channels_(channels), documentsDirectory_(std::move(documentsDirectory)) {}

std::string ExportFileSaver::extensionOf(const std::string& suggestedName) {
    const auto dot = suggestedName.rfind('.');
    // A name ending in a point, such as "report.", gives an empty extension: `dot + 1` then equals
    // the length, which `substr` accepts.
    return dot == std::string::npos ? suggestedName : suggestedName.substr(dot + 1);
}

std::string ExportFileSaver::exportsDirectory(const std::string& documentsDirectory) {
    return documentsDirectory + "/Quenval/exports";
}

std::optional<std::string> ExportFileSaver::askForPath(const std::string& suggestedName) const {
    // Without a registry only the automatic save works; the panel saves turn this exception into a
    // failed future.
    if (!channels_) throw std::logic_error("no save panel in this process");
    const std::string label = asciiUpper(extensionOf(suggestedName));
    const nlohmann::json args = {
        {"suggestedName", suggestedName},
        {"typeGroups", nlohmann::json::array({{{"label", label}, {"extensions", {extensionOf(suggestedName)}}}})}};
    const nlohmann::json answer = channels_->invoke(channels::kFileSelector, "getSavePath", args);
    // Null and an empty string both count as a cancel.
    if (!answer.is_string() || answer.get<std::string>().empty()) return std::nullopt;
    return answer.get<std::string>();
}

QFuture<std::optional<SavedExport>> ExportFileSaver::saveFile(const QByteArray& bytes,
                                                              const std::string& suggestedName) const {
    using Result = std::optional<SavedExport>;
    try {
        const auto path = askForPath(suggestedName);
        if (!path) return QtFuture::makeReadyFuture(Result());
        // A large file is written on a worker, so the window never waits for the disk.
        return QtConcurrent::run([path = *path, bytes] {
            export_io::writeFile(path, bytes);
            return Result(SavedExport{path});
        });
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
}

QFuture<std::optional<SavedExport>> ExportFileSaver::saveFileStream(const Stream<QByteArray>& chunks,
                                                                    const std::string& suggestedName) const {
    using Result = std::optional<SavedExport>;
    std::optional<std::string> path;
    std::shared_ptr<export_io::ChunkWriter> writer;
    try {
        path = askForPath(suggestedName);
        if (!path) return QtFuture::makeReadyFuture(Result());
        // Opened only once a path is known, so a cancel leaves nothing on disk, and before
        // listening, so a folder that cannot be created fails the save before any chunk is taken.
        writer = std::make_shared<export_io::ChunkWriter>(*path);
    } catch (...) {
        return QtFuture::makeExceptionalFuture<Result>(std::current_exception());
    }
    // Everything one streamed save needs after this method has returned. The state owns the
    // subscription and the listeners own the state, so the two hold each other until `release`
    // cancels the subscription.
    struct State {
        QFutureInterface<Result> result;
        std::shared_ptr<export_io::ChunkWriter> writer;
        Subscription subscription;
        std::string path;
        void fail(std::exception_ptr e) {
            // The first outcome wins. After a failed append the stream may still report an error
            // before the queued cancel has run, and the future must not be finished twice.
            if (result.isFinished()) return;
            // What was written goes: the name keeps the file it had.
            writer->discard();
            result.reportException(e);
            result.reportFinished();
        }
    };
    // The listeners hold the state; once the save has ended, the subscription is dropped from the
    // event loop rather than from inside one of its own callbacks.
    const auto release = [](const std::shared_ptr<State>& s) {
        // The queued call holds its own pointer to the state, so the state is still there when the
        // event loop gets to it. Until then the subscription stays active.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [s] { s->subscription.cancel(); }, Qt::QueuedConnection);
    };
    auto state = std::make_shared<State>();
    state->writer = writer;
    state->path = *path;
    // Writer, path and started result are all in place before `listen`, so the listeners find a
    // complete state from their first call.
    state->result.reportStarted();
    auto future = state->result.future();
    // The subscription lives in the state, which lives as long as the stream may call back.
    auto keep = state;
    state->subscription = chunks.listen(
        [keep, release](const QByteArray& chunk) {
            // Chunks can still arrive between a failure and the queued cancel; they must not reach
            // the discarded writer.
            if (keep->result.isFinished()) return;
            try {
                keep->writer->append(chunk);
            } catch (...) {
                keep->fail(std::current_exception());
                release(keep);
            }
        },
        [keep, release](std::exception_ptr e) {
            keep->fail(e);
            release(keep);
        },
        [keep, release] {
            // Queued ahead of the early return, so the subscription is also let go when the save
            // had already failed.
            release(keep);
            if (keep->result.isFinished()) return;
            try {
                // The result is reported only after the file has its final name. If closing
                // throws, nothing has been reported yet and `fail` can still end the future with
                // the error.
                keep->writer->close();
                keep->result.reportResult(Result(SavedExport{keep->path}));
                keep->result.reportFinished();
            } catch (...) {
                keep->fail(std::current_exception());
            }
        });
    return future;
}

// Unlike the panel saves this writes on the calling thread, so the returned future is already
// finished.
QFuture<SavedExport> ExportFileSaver::saveFileAutomatically(const QByteArray& bytes,
                                                            const std::string& fileName) const {
    try {
        // Only the last part of the name: "../x" or "/etc/x" stay inside the exports folder.
        const std::string base = std::filesystem::path(fileName).filename().string();
        if (base.empty() || base == "." || base == "..") throw std::invalid_argument("Not a file name: " + fileName);
        // The documents folder is asked for at each save, not remembered from construction.
        const std::string path = exportsDirectory(documentsDirectory_()) + "/" + base;
        export_io::writeFile(path, bytes);
        return QtFuture::makeReadyFuture(SavedExport{path});
    } catch (...) {
        return QtFuture::makeExceptionalFuture<SavedExport>(std::current_exception());
    }
}

}  // namespace qv
