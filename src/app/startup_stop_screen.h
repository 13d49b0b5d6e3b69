#pragma once

#include <QWidget>

class QLabel;

namespace qv {

// A stand-alone screen in place of the root view when start-up stops: one centred text of two lines.
// Nothing on it retries; the user restarts the application.
class StartupStopScreen : public QWidget {
    Q_OBJECT
public:
    enum class Kind {
        // The database file is encrypted and this machine has no key for it.
        databaseKeyMissing,
        // The safety copy before a migration failed, or another start-up step did.
        startupError,
    };

    explicit StartupStopScreen(Kind kind, QWidget* parent = nullptr);
    Kind kind() const { return kind_; }
    QString text() const;

    static QString textFor(Kind kind);

private:
    Kind kind_;
    QLabel* label_ = nullptr;
};

}  // namespace qv
