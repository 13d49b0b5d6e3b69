/*
 * Writes safety copies of a database with their side files and clears what interrupted work left
 * behind. The two halves depend on each other: copying puts the side files in place before the
 * main file, so a side file without its copy marks work cut short, and the clean-up deletes it on
 * that ground. Files are recognised by name only, and errors while deleting are ignored, so a file
 * that could not be removed is met again at the next clean-up.
 */
#include "core/database/maintenance/safety_copies.h"

#include "core/files/owner_only_files.h"

#include <filesystem>
#include <vector>

namespace qv::db {

namespace fs = std::filesystem;

namespace {

const char* const kCopySides[] = {"-wal", "-shm", "-journal"};

bool nameEndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool nameHas(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// "<base>.pre-restore-<digits>" or "<base>.pre-migration-<digits>" followed by `side`.
bool isSafetyCopySide(const std::string& file, const std::string& base, const std::string& side) {
    if (!nameEndsWith(file, side)) return false;
    const std::string name = file.substr(0, file.size() - side.size());
    for (const std::string kind : {".pre-restore-", ".pre-migration-"}) {
        const std::string head = base + kind;
        // At least one digit must follow the head, and nothing but digits. With the side "-wal",
        // "q.sqlite.pre-restore-2024-wal" matches and "q.sqlite.pre-restore-2024.partial-wal" does
        // not.
        if (name.size() > head.size() && name.compare(0, head.size(), head) == 0 &&
            name.find_first_not_of("0123456789", head.size()) == std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

void writeSafetyCopy(const std::string& live, const std::string& copy) {
    std::error_code ec;
    for (const char* side : kCopySides)
        if (fs::exists(live + side, ec)) copyOwnerOnlyFileAtomically(live + side, copy + side);
    copyOwnerOnlyFileAtomically(live, copy);
}

void removeInterruptedCopies(const std::string& livePath) {
    const fs::path live(livePath);
    const std::string base = live.filename().string();
    std::error_code ec;
    for (const char* side : {"", "-wal", "-shm", "-journal"}) fs::remove(livePath + ".restore-candidate" + side, ec);
    const fs::path restoreDir = live.parent_path() / "restore";
    if (fs::is_directory(restoreDir, ec)) fs::remove_all(restoreDir, ec);
    // Paths are collected first and deleted after the loop, because changing a directory while
    // iterating over it leaves open which entries are still seen.
    std::vector<fs::path> doomed;
    for (const auto& e : fs::directory_iterator(live.parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        // The dot protects the live files: "q.sqlite" and "q.sqlite-wal" do not begin with
        // "q.sqlite.".
        if (n.rfind(base + ".", 0) != 0) continue;
        const bool temporary = nameEndsWith(n, kPartialCopySuffix) || nameHas(n, ".rekey-") ||
                               n.rfind(base + ".portable-", 0) == 0 || n.rfind(base + ".rollback-", 0) == 0;
        bool orphanSide = false;
        for (const char* side : kCopySides)
            if (isSafetyCopySide(n, base, side)) {
                const std::string copy = e.path().string();
                orphanSide = !fs::exists(copy.substr(0, copy.size() - std::string(side).size()), ec);
            }
        if (temporary || orphanSide) doomed.push_back(e.path());
    }
    for (const auto& p : doomed) fs::remove(p, ec);
}

void removeLeftoversAtStart(const std::string& livePath) {
    removeInterruptedCopies(livePath);
    const fs::path live(livePath);
    const fs::path tmp = live.parent_path() / "tmp";
    // Scratch files are named after the database without its extension: "<name>-restore-<micros>.sqlite".
    const std::string head = live.stem().string() + "-";
    std::error_code ec;
    std::vector<fs::path> doomed;
    // Without a "tmp" directory the iterator starts at its end and the loop does nothing.
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
        const std::string n = e.path().filename().string();
        // ".sqlite" may stand anywhere in the name, so a scratch file's own "-journal" or "-wal"
        // goes as well.
        if (n.rfind(head, 0) == 0 && nameHas(n, ".sqlite")) doomed.push_back(e.path());
    }
    for (const auto& p : doomed) fs::remove(p, ec);
}

}  // namespace qv::db
