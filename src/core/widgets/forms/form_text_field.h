#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;

namespace qv {

// A text field of a form that validates when the form is saved: a label above the input, a hint
// inside it while it is empty, an optional suffix at its end (a currency code) and an error line
// below it that shows the validator's message. Texts are plain text.
class FormTextField : public QWidget {
    Q_OBJECT
public:
    // Gives the error message for a text, or an empty text when it is valid.
    using Validator = std::function<QString(const QString& text)>;

    explicit FormTextField(const QString& label, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setHint(const QString& hint);
    void setSuffix(const QString& suffix);  // empty removes it
    void setValidator(Validator validator) { validator_ = std::move(validator); }

    QString text() const;
    void setText(const QString& text);
    QLineEdit* input() const { return input_; }
    QString label() const;
    QString suffix() const;

    // Runs the validator and shows its message (or clears the error line); true when valid.
    bool validate();
    QString errorText() const;
    void setErrorText(const QString& error);

signals:
    void textEdited(const QString& text);
    // Enter in the input.
    void submitted();

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeSuffix();

    QLabel* label_;
    QLineEdit* input_;
    QLabel* suffix_;
    QLabel* error_;
    Validator validator_;
};

// Validates every field (all of them, so each shows its message) and moves the focus to the first
// one that failed. True when all are valid.
bool validateFields(const std::vector<FormTextField*>& fields);

}  // namespace qv
