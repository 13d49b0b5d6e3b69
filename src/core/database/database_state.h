#pragma once

#include <QObject>

#include <memory>

namespace qv::db {

class AppDatabase;

// Holds the one live database. Maintenance swaps a new, already opened instance in; everything that
// listens to `changed` follows it.
class DatabaseState : public QObject {
    Q_OBJECT
public:
    explicit DatabaseState(std::shared_ptr<AppDatabase> database = nullptr, QObject* parent = nullptr);

    // The live database; throws DatabaseNotProvidedException when start-up seeded none.
    const std::shared_ptr<AppDatabase>& build() const;
    void set(std::shared_ptr<AppDatabase> database);

signals:
    void changed();

private:
    std::shared_ptr<AppDatabase> database_;
};

}  // namespace qv::db
