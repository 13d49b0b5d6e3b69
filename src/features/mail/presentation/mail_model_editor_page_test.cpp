#include "features/mail/presentation/mail_model_editor_page.h"

#include "core/database/app_database.h"
#include "core/exposure/feature_exposure.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/widgets/app_dialog.h"
#include "core/widgets/app_snackbar.h"
#include "core/widgets/forms/expandable_row.h"
#include "core/widgets/forms/form_text_field.h"
#include "core/widgets/forms/labelled_dropdown.h"
#include "core/widgets/forms/page_parts.h"
#include "features/mail/data/mail_model_repository.h"
#include "features/mail/domain/mail_model.h"
#include "features/mail/presentation/mail_model_editor_parts.h"
#include "features/mail/presentation/mail_model_list_page.h"
#include "features/settings/data/test_data_service.h"
#include "platform/database/database_providers.h"
#include "platform/exposure/exposure_controller.h"
#include "platform/security/clock_provider.h"
#include "platform/services/app_service_providers.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/page_fixture.h"
#include "support/screens.h"
#include "support/temp_dir.h"
#include "support/themed_host.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv {
namespace {

class MailModelEditorTest : public test::PageTest {
protected:
    MailModelEditorTest() {
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            appDatabaseProvider.overrideWithValue(database),
            clockProvider.overrideWithValue(clockRef),
            preferencesServiceProvider.overrideWithValue(preferences),
        });
        exposure()->setCategory(FeatureCategory::experimental, true);
        switches(false, false);
    }
    ~MailModelEditorTest() override {
        host.reset();
        container.reset();
    }
    std::shared_ptr<FeatureExposureController> exposure() {
        return container->read(featureExposureProvider.notifier());
    }
    void switches(bool advanced, bool extraSides) {
        exposure()->setFeatureFlag(feature_keys::kMailAdvancedFields, advanced);
        exposure()->setFeatureFlag(feature_keys::kMailExtraTradeSides, extraSides);
        test::drainEvents();
    }
    void seedAccounts() { await(TestDataService(database, clockRef).seed()); }
    // The model list with the editor open over it.
    MailModelEditorPage* openEditorOn(std::optional<MailModel> model, Brightness brightness = Brightness::light) {
        host = hostOver(*container, brightness, QStringLiteral("en"), QSize(1100, 1400));
        list = PageTest::open(*host, new MailModelListPage);
        EXPECT_TRUE(waitUntil([&] { return !list->isLoading(); }));
        list->openEditor(std::move(model));
        editor = list->editor();
        EXPECT_NE(editor, nullptr);
        test::drainEvents();
        return editor;
    }
    QString editorSnack() const { return host->snackbarText(); }
    MailModel jsonModel() const { return *MailModel::tryDecode(editor->jsonField()->toPlainText().toStdString()); }
    std::vector<MailModel> stored() { return await(container->read(mailModelRepositoryProvider)->readAll()); }
    void shot(const QString& name) {
        test::drainEvents();
        EXPECT_FALSE(test::saveScreen(host.get(), "mail_model_editor_page_" + name).isEmpty());
    }
    void saveAndWait() {
        editor->save();
        ASSERT_TRUE(waitUntil([&] { return list->editor() == nullptr; }));
    }
    // Types into a list editor and presses Enter.
    static void typeInto(MailStringListEditor* field, const QString& text) {
        field->input()->setText(text);
        QTest::keyClick(field->input(), Qt::Key_Return);
    }

    testing::TempDir dir;
    testing::FakeClock clock{DateTime::utc(2024, 3, 6, 8)};
    std::shared_ptr<const Clock> clockRef{&clock, [](const Clock*) {}};
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("editor.db"));
    std::shared_ptr<PreferencesService> preferences{
        PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.test")).release()};
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<test::ThemedHost> host;
    MailModelListPage* list = nullptr;
    MailModelEditorPage* editor = nullptr;
};

MailModel editorSampleModel() {
    MailModel m;
    m.id = "mdl_sample";
    m.name = "Broker X";
    m.keywords = {"Broker X"};
    m.fields = {{"amount", MailFieldRule{{"Total"}, {}, {"([0-9"}}},
                {"symbol", MailFieldRule{{"Code", "Stock"}, {"Old code"}, {}}}};
    m.actionMap = {{"Bought", "buy"}, {"Dividend paid", "dividend"}, {"Sold", "sell"}};
    return m;
}

// Without the switches only six rules and the buy and sell mappings show; what is hidden is still checked
// and saved. Switching on while the page is shown brings everything in.
TEST_F(MailModelEditorTest, HiddenRulesAndMappingsAreKeptCheckedAndShownWhenSwitchedOn) {
    MailModel sample = editorSampleModel();
    await(container->read(mailModelRepositoryProvider)->save(sample));
    for (Brightness b : {Brightness::dark, Brightness::light}) {
        openEditorOn(sample, b);
        EXPECT_EQ(editor->shownFieldKeys(),
                  (std::vector<std::string>{"symbol", "name", "quantity", "price", "time", "orderId"}));
        EXPECT_EQ(editor->fieldCard("amount"), nullptr);
        EXPECT_FALSE(editor->currencyBox()->isVisibleTo(editor));
        EXPECT_FALSE(editor->jsonTile()->isVisibleTo(editor));
        EXPECT_EQ(editor->shownActionTexts(), (std::vector<std::string>{"Bought", "Sold"}));
        EXPECT_EQ(editor->offeredActions(), (std::vector<std::string>{"buy", "sell"}));
        editor->fieldCard("symbol")->tile()->setExpanded(true);
        shot(b == Brightness::light ? "basic_light" : "basic_dark");
    }
    MailFieldRuleCard* symbol = editor->fieldCard("symbol");

    // Adding through the card: trimmed, appended, field cleared; a repeat leaves list and field as they are.
    typeInto(symbol->labels(), QStringLiteral("  Ticker "));
    EXPECT_EQ(symbol->labels()->values(), (std::vector<std::string>{"Code", "Stock", "Ticker"}));
    EXPECT_TRUE(symbol->labels()->input()->text().isEmpty());
    typeInto(symbol->labels(), QStringLiteral("Stock"));
    EXPECT_EQ(symbol->labels()->values(), (std::vector<std::string>{"Code", "Stock", "Ticker"}));
    EXPECT_EQ(symbol->labels()->input()->text(), "Stock");
    symbol->excludeLabels()->remove("Old code");
    EXPECT_EQ(jsonModel().field("symbol")->labels, (std::vector<std::string>{"Code", "Stock", "Ticker"}));
    EXPECT_TRUE(jsonModel().field("symbol")->excludeLabels.empty());
    EXPECT_EQ(stored().front(), sample);  // nothing is written before Save

    // The broken pattern of the hidden amount rule still blocks Save, named.
    editor->save();
    EXPECT_EQ(editorSnack(), "Invalid regular expression: ([0-9");
    EXPECT_EQ(stored().front(), sample);

    switches(true, true);
    ASSERT_EQ(editor->shownFieldKeys().size(), 13u);
    ASSERT_NE(editor->fieldCard("amount"), nullptr);
    EXPECT_TRUE(editor->currencyBox()->isVisibleTo(editor));
    EXPECT_TRUE(editor->jsonTile()->isVisibleTo(editor));
    EXPECT_EQ(editor->shownActionTexts(), (std::vector<std::string>{"Bought", "Dividend paid", "Sold"}));
    EXPECT_EQ(editor->offeredActions().size(), 10u);
    // The edits made before the switch are still there.
    EXPECT_EQ(editor->fieldCard("symbol")->labels()->values(), (std::vector<std::string>{"Code", "Stock", "Ticker"}));
    editor->fieldCard("amount")->tile()->setExpanded(true);
    editor->jsonTile()->setExpanded(true);
    shot("advanced_light");
    test::drainEvents();
    ASSERT_NE(editor->findChild<ScrollColumn*>(), nullptr);
    QScrollBar* scroll = editor->findChild<ScrollColumn*>()->verticalScrollBar();
    scroll->setValue(scroll->maximum());
    shot("advanced_json_light");
    editor->fieldCard("amount")->patterns()->remove("([0-9");
    typeInto(editor->fieldCard("amount")->patterns(), QStringLiteral("[0-9.]+"));

    switches(false, false);
    EXPECT_EQ(editor->fieldCard("amount"), nullptr);
    saveAndWait();
    const MailModel saved = stored().front();
    EXPECT_EQ(saved.id, sample.id);
    EXPECT_EQ(saved.actionMap, sample.actionMap);  // the hidden dividend entry is saved too
    ASSERT_NE(saved.field("amount"), nullptr);
    EXPECT_EQ(saved.field("amount")->patterns, std::vector<std::string>{"[0-9.]+"});
    EXPECT_EQ(saved.field("amount")->labels, std::vector<std::string>{"Total"});
    EXPECT_EQ(saved.field("symbol")->labels, (std::vector<std::string>{"Code", "Stock", "Ticker"}));
}

// Mappings are added through their dialogs, changed and removed in place; only Save stores them.
TEST_F(MailModelEditorTest, MappingsAreEditedInPlaceAndOnlySaveStoresThem) {
    seedAccounts();
    switches(false, true);
    MailModel start;
    start.name = "Mapped";
    start.accountMap = {{"gone", "no-such-account"}};
    openEditorOn(start);
    ASSERT_TRUE(waitUntil([&] {
        auto* row = editor->findChild<QWidget*>("accountMapping_gone");
        return row && row->findChild<QLabel*>("mappedAccount");
    }));
    EXPECT_EQ(editor->findChild<QWidget*>("accountMapping_gone")->findChild<QLabel*>("mappedAccount")->text(),
              "Account not found");

    // Account mapping: a blank keyword keeps the dialog open; Add stores the trimmed keyword, keeping its case.
    AppDialog* dialog = editor->addAccountMapping();
    ASSERT_NE(dialog, nullptr);
    auto* keyword = dialog->findChild<FormTextField*>("mappingText");
    auto* account = dialog->findChild<LabelledDropdown*>("mappingChoice");
    ASSERT_TRUE(keyword && account);
    EXPECT_EQ(account->count(), 3);
    EXPECT_EQ(account->textAt(0).endsWith(" · CNY"), true);
    EXPECT_EQ(account->value(), account->valueAt(0));
    dialog->findChild<QPushButton*>("mappingAdd")->click();
    EXPECT_FALSE(dialog->isClosed());
    keyword->setText(QStringLiteral("  HSBC HK "));
    account->setValue("seed-account-hkd");
    shot("account_dialog_light");
    dialog->findChild<QPushButton*>("mappingAdd")->click();
    test::drainEvents();
    EXPECT_EQ(jsonModel().accountMap,
              (MailTextMap{{"gone", "no-such-account"}, {"HSBC HK", "seed-account-hkd"}}));
    // The same keyword again replaces its account; Cancel adds nothing.
    dialog = editor->addAccountMapping();
    dialog->findChild<FormTextField*>("mappingText")->setText(QStringLiteral("HSBC HK"));
    dialog->findChild<LabelledDropdown*>("mappingChoice")->setValue("seed-account-usd");
    dialog->findChild<QPushButton*>("mappingAdd")->click();
    dialog = editor->addAccountMapping();
    dialog->findChild<FormTextField*>("mappingText")->setText(QStringLiteral("never"));
    dialog->findChild<QPushButton*>("mappingCancel")->click();
    test::drainEvents();
    EXPECT_EQ(jsonModel().accountMap,
              (MailTextMap{{"gone", "no-such-account"}, {"HSBC HK", "seed-account-usd"}}));
    // Rows are in keyword order, the keyword above its account's name.
    QStringList rowOrder;
    for (QWidget* w : editor->findChildren<QWidget*>(QRegularExpression("^accountMapping_")))
        rowOrder << w->objectName();
    EXPECT_EQ(rowOrder, (QStringList{"accountMapping_HSBC HK", "accountMapping_gone"}));

    // Action mapping: the ten actions are offered; a row's drop-down changes its action; delete removes it.
    dialog = editor->addActionMapping();
    auto* actions = dialog->findChild<LabelledDropdown*>("mappingChoice");
    ASSERT_EQ(actions->count(), 10);
    EXPECT_EQ(actions->value(), "buy");
    dialog->findChild<FormTextField*>("mappingText")->setText(QStringLiteral("Bought"));
    dialog->findChild<QPushButton*>("mappingAdd")->click();
    dialog = editor->addActionMapping();
    dialog->findChild<FormTextField*>("mappingText")->setText(QStringLiteral("Cash dividend"));
    dialog->findChild<LabelledDropdown*>("mappingChoice")->setValue("dividend");
    dialog->findChild<QPushButton*>("mappingAdd")->click();
    test::drainEvents();
    auto* bought = editor->findChild<QWidget*>("actionMapping_Bought")->findChild<QComboBox*>("mappedAction");
    bought->setCurrentText("sell");
    emit bought->activated(bought->currentIndex());
    test::drainEvents();
    EXPECT_EQ(jsonModel().actionMap, (MailTextMap{{"Bought", "sell"}, {"Cash dividend", "dividend"}}));
    shot("mappings_light");
    editor->findChild<QWidget*>("accountMapping_gone")->findChild<QToolButton*>("removeMapping")->click();
    editor->findChild<QWidget*>("actionMapping_Bought")->findChild<QToolButton*>("removeMapping")->click();
    test::drainEvents();
    EXPECT_TRUE(stored().empty());

    saveAndWait();
    ASSERT_EQ(stored().size(), 1u);
    const MailModel saved = stored().front();
    EXPECT_EQ(saved.accountMap, (MailTextMap{{"HSBC HK", "seed-account-usd"}}));
    EXPECT_EQ(saved.actionMap, (MailTextMap{{"Cash dividend", "dividend"}}));

    openEditorOn(saved, Brightness::dark);
    shot("mappings_dark");
}

TEST_F(MailModelEditorTest, AccountMappingNeedsAnAccountAndEmptyMapsSayWhy) {
    openEditorOn(std::nullopt);
    EXPECT_NE(editor->findChild<QLabel*>("accountMappingEmpty"), nullptr);
    EXPECT_NE(editor->findChild<QLabel*>("actionMappingEmpty"), nullptr);
    EXPECT_EQ(editor->addAccountMapping(), nullptr);
    EXPECT_EQ(editorSnack(), "Add an account first");
    // Without extra trade sides a dividend-only map shows as empty.
    MailModel dividendOnly;
    dividendOnly.name = "Div";
    dividendOnly.actionMap = {{"Dividend", "dividend"}};
    openEditorOn(dividendOnly);
    EXPECT_NE(editor->findChild<QLabel*>("actionMappingEmpty"), nullptr);
    EXPECT_EQ(jsonModel().actionMap, dividendOnly.actionMap);
}

// Escape and back leave the editor without storing; back with the list shown lets the page go.
TEST_F(MailModelEditorTest, EscapeAndBackLeaveWithoutStoring) {
    openEditorOn(std::nullopt);
    editor->nameField()->setText("Unsaved");
    editor->nameField()->setFocus();
    QTest::keyClick(editor->nameField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return list->editor() == nullptr; }));
    EXPECT_TRUE(stored().empty());

    list->openEditor(std::nullopt);
    ASSERT_NE(list->editor(), nullptr);
    EXPECT_TRUE(list->handleBack());
    ASSERT_TRUE(waitUntil([&] { return list->editor() == nullptr; }));
    EXPECT_FALSE(list->handleBack());
    EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace qv
