#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Writes a file the user keeps (an export, a backup) so that its name only ever names a whole file: the
// bytes go to a hidden temporary file in the same folder (mode 0600 from its creation), which is flushed
// to disk and then renamed over the final name. Until commit() the older file of that name stays as it
// was; a writer destroyed or discarded before commit() removes its temporary file. After a kill the
// temporary file may stay behind: it is named "." + name + ".XXXXXX" + kPartialCopySuffix, never like a
// finished file. Failures throw std::system_error with the system's reason.
class AtomicFileWriter {
public:
    // Creates the temporary file; the folder must exist.
    explicit AtomicFileWriter(std::string path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void append(std::string_view bytes);
    // Flushes, syncs and renames the temporary file over the final name.
    void commit();
    // Removes the temporary file; the older file stays. Never throws.
    void discard() noexcept;

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

// The whole file at once, through AtomicFileWriter.
void writeFileAtomically(const std::string& path, std::string_view bytes);

// Points where a test may stop a write (to kill the process there). No hook is set outside tests.
enum class AtomicWriteStep { created, wrote, synced, renamed };
using AtomicWriteHook = void (*)(AtomicWriteStep step);
void setAtomicWriteHookForTesting(AtomicWriteHook hook);

}  // namespace qv
