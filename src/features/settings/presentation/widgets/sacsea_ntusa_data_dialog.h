#pragma once

#include <QFuture>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qv {

// The words the two irreversible developer actions ask for; the same in every language.
inline constexpr const char* kDeleteLocalDataWord = "SACSEA_NTUSA";
inline constexpr const char* kDeleteCloudAccountWord = "HJFVIG_ICDZH";

// The typed text confirms when, trimmed, it equals the word exactly (letter case included).
bool typedConfirmationMatches(const QString& typed, const QString& word);

// Asks before the factory reset: true only when the word was typed and the delete button pressed.
QFuture<bool> showDeleteLocalDataDialog(QWidget* context);

struct DeleteCloudAccountAnswer {
    bool deleteLocal = false;
};
// Asks before the cloud account is deleted, and whether the local data goes too; nothing on Cancel.
QFuture<std::optional<DeleteCloudAccountAnswer>> showDeleteCloudAccountDialog(QWidget* context);

// The content of both dialogs; exposed for tests. `withLocalChoice` adds the delete-local checkbox.
class TypedConfirmDialog : public QWidget {
    Q_OBJECT
public:
    TypedConfirmDialog(const QString& title, const QString& message, const QString& fieldLabel,
                       const QString& word, const QString& destructiveLabel, const QString& checkboxLabel,
                       QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* cancelButton() const { return cancel_; }
    QCheckBox* checkbox() const { return checkbox_; }

signals:
    void confirmed();
    void cancelled();

private:
    QString word_;
    QLineEdit* field_;
    QCheckBox* checkbox_ = nullptr;
    QPushButton* cancel_;
    QPushButton* delete_;
};

}  // namespace qv
