#pragma once

// Driving forms and dialogs the way a user does, for widget tests.
#include "core/widgets/app_dialog.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "support/database_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

namespace qv::testing {

// The child of `root` of type W named `name`, waited for; null when none came.
template <class W>
W* waitForChild(QWidget* root, const char* name) {
    W* w = nullptr;
    db::testing::waitUntil([&] { return (w = root->findChild<W*>(name)) != nullptr; });
    return w;
}

// The dialog open on top of `host`, the last one not closed, waited for; null when none came.
inline AppDialog* waitForOpenDialog(QWidget& host) {
    AppDialog* d = nullptr;
    db::testing::waitUntil([&] {
        for (AppDialog* candidate : host.findChildren<AppDialog*>())
            if (!candidate->isClosed()) d = candidate;
        return d != nullptr;
    });
    return d;
}

// Picks the entry whose value is `value` and activates it.
inline void chooseValue(LabelledDropdown* drop, const QString& value) {
    for (int i = 0; i < drop->count(); ++i)
        if (drop->valueAt(i) == value) {
            drop->combo()->setCurrentIndex(i);
            emit drop->combo()->activated(i);
        }
}

// Replaces the field's text by typing it.
inline void typeInto(FormTextField* field, const QString& text) {
    field->input()->clear();
    QTest::keyClicks(field->input(), text);
}

// The helpers above as members, for the fixtures of tests that fill in forms.
struct FormDriving {
    template <class W>
    static W* find(QWidget* root, const char* name) {
        return waitForChild<W>(root, name);
    }
    static void choose(LabelledDropdown* drop, const QString& value) { chooseValue(drop, value); }
    static void type(FormTextField* field, const QString& text) { typeInto(field, text); }
};

}  // namespace qv::testing
