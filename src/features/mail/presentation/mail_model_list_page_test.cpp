/*
 * Drives the mail model list and its editor as live widgets over a database file in a temporary
 * directory, and checks listing, copying, editing and deleting. The fixture overrides the database
 * provider, so the page and storedModels() work on the same data. Storing and reloading finish
 * later than the call that starts them, so the tests wait on userModels() or editor() before they
 * compare. Where a step must store nothing, they read the repository instead of the page's own
 * list.
 */
#include "features/mail/presentation/mail_model_list_page.h"

#include "core/database/app_database.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_page.h"
#include "core/widgets/app_snackbar.h"
#include "features/mail/data/mail_model_repository.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/domain/models/system_models.h"
#include "features/mail/presentation/mail_model_editor_page.h"
#include "platform/database/database_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/page_fixture.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Member order matters: dir comes before database, so the directory exists when the file is opened
// and outlives the database at destruction.
class MailModelListPageTest : public test::PageTest {
protected:
    // The member initialisers have run before this body, so the override receives a database that
    // is already open.
    MailModelListPageTest() {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            appDatabaseProvider.overrideWithValue(database),
        });
    }
    // The host goes first because its widgets read from the container; the reverse order would
    // leave them with a destroyed one for a moment.
    ~MailModelListPageTest() override {
        host.reset();
        container.reset();
    }
    // May be called again within a test: the new host is built before the old one is released,
    // while container and database stay, so models stored earlier show up in the new page. It
    // returns once the first load has ended.
    MailModelListPage* openModelList(Brightness brightness = Brightness::light) {
        host = hostOver(*container, brightness, QStringLiteral("en"), QSize(1100, 820));
        page = PageTest::open(*host, new MailModelListPage);
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        test::drainEvents();
        return page;
    }
    QString modelListSnack() const { return host->snackbarText(); }
    // Polls until an open confirmation is found and returns nullptr if none appears in time.
    // Closed dialogs are skipped because one dismissed earlier can still be a child of the host.
    AppDialog* openConfirm() const {
        AppDialog* confirm = nullptr;
        waitUntil([&] {
            for (AppDialog* d : host->findChildren<AppDialog*>())
                if (!d->isClosed() && d->objectName() == "ConfirmDialog") confirm = d;
            return confirm != nullptr;
        });
        return confirm;
    }
    // Pending events are handled first so that the picture shows the finished layout; an empty
    // result from saveScreen fails the test.
    void shot(const QString& name) {
        test::drainEvents();
        EXPECT_FALSE(test::saveScreen(host.get(), "mail_model_list_page_" + name).isEmpty());
    }
    // Reads through the repository, so a check does not depend on whether the page has reloaded
    // its list.
    std::vector<MailModel> storedModels() {
        return await(container->read(mailModelRepositoryProvider)->readAll());
    }

    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("models.db"));
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    MailModelListPage* page = nullptr;
};

TEST_F(MailModelListPageTest, ListsSystemModelsAndCopiesThemIntoOwnModels) {
    // Dark runs last, so the page left open for the copy steps is the dark one, which the later
    // "models_dark" picture relies on.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        openModelList(b);
        EXPECT_TRUE(page->userModels().empty());
        EXPECT_NE(host->findChild<QPushButton*>("emptyNewModel"), nullptr);
        for (const MailModel& m : systemMailModels())
            EXPECT_NE(host->findChild<QWidget*>(QString::fromStdString("systemModel_" + m.id)), nullptr) << m.id;
        shot(QStringLiteral("empty_") + (b == Brightness::light ? "light" : "dark"));
    }
    const MailModel& system = systemMailModels().front();
    auto* copy = host->findChild<QPushButton*>(QString::fromStdString("copy_" + system.id));
    ASSERT_NE(copy, nullptr);
    copy->click();
    ASSERT_TRUE(waitUntil([&] { return page->userModels().size() == 1; }));
    // The button is looked up again because the first copy changes the list, and the earlier
    // pointer may belong to a row that was replaced.
    host->findChild<QPushButton*>(QString::fromStdString("copy_" + system.id))->click();
    ASSERT_TRUE(waitUntil([&] { return page->userModels().size() == 2; }));
    // A copy of the list, not a reference to it. Two copies of one system model must differ in id
    // from each other and from their source.
    const auto own = page->userModels();
    EXPECT_NE(own[0].id, own[1].id);
    for (const MailModel& m : own) {
        EXPECT_FALSE(m.isSystem);
        EXPECT_NE(m.id, system.id);
        EXPECT_NE(host->findChild<QWidget*>(QString::fromStdString("userModel_" + m.id)), nullptr);
    }
    EXPECT_EQ(page->editor(), nullptr);  // copying does not open the editor
    shot("models_dark");
    // A second page over the same database shows that the two copies were stored and not just held
    // by the first page.
    openModelList(Brightness::light);
    EXPECT_EQ(page->userModels().size(), 2u);
    shot("models_light");
}

// Walks one editor through three refusals and then a save; after the blank name and after the
// broken pattern, the stored model must still equal the copy.
TEST_F(MailModelListPageTest, EditorRefusesInvalidInputAndSavesValidEdits) {
    openModelList();
    page->copyModel(systemMailModels().front());
    ASSERT_TRUE(waitUntil([&] { return page->userModels().size() == 1; }));
    const MailModel copied = page->userModels().front();
    page->openEditor(copied);
    MailModelEditorPage* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    test::drainEvents();
    shot("editor_light");

    // A blank name is refused and nothing is stored.
    editor->nameField()->setText("   ");
    editor->save();
    EXPECT_EQ(modelListSnack(), "Enter a model name");
    EXPECT_EQ(storedModels().front(), copied);

    // Unparseable JSON changes nothing; a rule with a broken pattern blocks Save and is named.
    editor->jsonField()->setPlainText("not json");
    editor->applyJson();
    EXPECT_EQ(modelListSnack(), "Invalid model JSON");
    // The blank name from the step before is still there, so the failed apply left the form alone.
    EXPECT_EQ(editor->nameField()->text(), "   ");
    MailModel broken = copied;
    // A foreign id in the JSON: the saved model must keep the id of the model that was opened,
    // which is checked at the end.
    broken.id = "other";
    broken.name = "Broker X";
    broken.timezone = "Asia/Hong_Kong";
    // The pattern "([0-9" leaves both its group and its bracket open, so it cannot compile.
    // Applying the JSON still accepts it and fills in the name; the refusal comes from save().
    broken.fields = {{"amount", MailFieldRule{{"Total"}, {}, {"([0-9"}}}};
    editor->jsonField()->setPlainText(QString::fromStdString(broken.encode()));
    editor->applyJson();
    EXPECT_EQ(editor->nameField()->text(), "Broker X");
    editor->save();
    EXPECT_EQ(modelListSnack(), "Invalid regular expression: ([0-9");
    EXPECT_EQ(storedModels().front(), copied);

    // Valid edits: keywords are split at commas of both widths and spaces; the id stays, the time zone goes.
    broken.fields = {{"amount", MailFieldRule{{"Total"}, {}, {"[0-9]+"}}}};
    editor->jsonField()->setPlainText(QString::fromStdString(broken.encode()));
    editor->applyJson();
    // The wide comma, the space and the comma followed by a space give four keywords, with no
    // empty one between that last comma and its space.
    editor->keywordsField()->setText(QStringLiteral("HSBC，hang seng, 汇丰"));
    editor->save();
    // Waits for both effects, since the editor closing does not by itself prove that the list has
    // the new name.
    ASSERT_TRUE(waitUntil([&] { return page->editor() == nullptr && page->userModels().front().name == "Broker X"; }));
    const MailModel saved = storedModels().front();
    EXPECT_EQ(saved.id, copied.id);
    EXPECT_EQ(saved.keywords, (std::vector<std::string>{"HSBC", "hang", "seng", "汇丰"}));
    EXPECT_FALSE(saved.timezone.has_value());
    EXPECT_TRUE(saved.fallbackToEmailTime);
    ASSERT_NE(saved.field("amount"), nullptr);
    EXPECT_EQ(saved.field("amount")->patterns, std::vector<std::string>{"[0-9]+"});
}

TEST_F(MailModelListPageTest, NewModelStartsWithDefaultsAndBackStoresNothing) {
    openModelList();
    page->openEditor(std::nullopt);
    MailModelEditorPage* editor = page->editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->nameField()->text(), "My model");
    EXPECT_EQ(editor->currencyBox()->currentText(), "USD");
    // The JSON shown for a new model must decode again; its id is still empty because nothing has
    // been stored.
    const auto decoded = MailModel::tryDecode(editor->jsonField()->toPlainText().toStdString());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->id, "");
    EXPECT_EQ(decoded->name, "My model");
    test::drainEvents();
    shot("editor_new_light");
    // Leaves without save(), so the table must stay empty although the form held a complete
    // default model.
    editor->close();
    ASSERT_TRUE(waitUntil([&] { return page->editor() == nullptr; }));
    EXPECT_TRUE(storedModels().empty());

    MailModel nzd;
    nzd.name = "Kiwi";
    // The code is trimmed and upper-cased to "NZD", which then stands as the twelfth and last
    // entry, at index 11, and is selected.
    nzd.defaultCurrency = " nzd ";
    page->openEditor(nzd);
    QComboBox* box = page->editor()->currencyBox();
    EXPECT_EQ(box->count(), 12);
    EXPECT_EQ(box->itemText(11), "NZD");
    EXPECT_EQ(box->currentText(), "NZD");
}

TEST_F(MailModelListPageTest, DeleteAsksFirstAndOnlyYesDeletes) {
    openModelList();
    page->copyModel(systemMailModels().front());
    ASSERT_TRUE(waitUntil([&] { return page->userModels().size() == 1; }));
    // Kept by value, because the same model is passed to deleteModel() twice while the page may
    // reload its list.
    const MailModel own = page->userModels().front();

    page->deleteModel(own);
    AppDialog* confirm = openConfirm();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->findChild<QLabel*>("confirmDialogTitle")->text(), "Delete model");
    shot("delete_light");
    confirm->findChild<QPushButton*>("confirmDialogCancel")->click();
    // Gives a wrongly started delete the chance to run before the count is checked.
    test::drainEvents();
    EXPECT_EQ(storedModels().size(), 1u);

    // Asks a second time; openConfirm() passes over the cancelled dialog and finds the new one.
    page->deleteModel(own);
    confirm = openConfirm();
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>("confirmDialogConfirm")->click();
    ASSERT_TRUE(waitUntil([&] { return page->userModels().empty(); }));
    EXPECT_TRUE(storedModels().empty());
}

}  // namespace
}  // namespace qv
